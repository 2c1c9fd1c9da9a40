#include "net/url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>

#include "common/json.h"
#include "net/idna.h"

namespace velquin::net {
namespace {

// Cases from the URL Standard's examples and its host parsing rules;
// want is the serialised URL, or "" for a parse failure.
struct Case {
  const char* input;
  const char* want;
};

constexpr Case kCases[] = {
    {"https:example.org", "https://example.org/"},
    {"https://////example.com///", "https://example.com///"},
    {"https://example.com/././foo", "https://example.com/foo"},
    {"hello:world", "hello:world"},
    {"https://example.com/../foo", "https://example.com/foo"},
    {"\\\\server\\file", ""},
    {"https://user:password@example.org/", "https://user:password@example.org/"},
    {"https://example.org/foo bar", "https://example.org/foo%20bar"},
    {"https://EXAMPLE.com/../x", "https://example.com/x"},
    {"https://ex ample.org/", ""},
    {"example", ""},
    {"https://example.com:demo", ""},
    {"http://[www.example.com]/", ""},
    {"https://example.org//", "https://example.org//"},
    {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
    {"https://example/%?%#%", "https://example/%?%#%"},
    {"https://example/%25?%25#%25", "https://example/%25?%25#%25"},
    {"http://1.2.3.4.5", ""},
    {"http://1.2.3.256", ""},
    {"https://0x7F.1/", "https://127.0.0.1/"},
    {"https://0177.0.0.1", "https://127.0.0.1/"},
    {"http://4294967295", "http://255.255.255.255/"},
    {"http://4294967296", ""},
    {"https://1.2.3.09", ""},
    {"https://foo.09", ""},
    {"https://foo.0x", ""},
    {"https://foo.bar.", "https://foo.bar./"},
    {"https://1.2.3.4.", "https://1.2.3.4/"},
    {"https://[::1]", "https://[::1]/"},
    {"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/"},
    {"https://[1:0::]", "https://[1::]/"},
    {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
    {"http://[2001:db8:0:0:1:0:0:1]", "http://[2001:db8::1:0:0:1]/"},
    {"https://[::1", ""},
    {"http://[::1::2]", ""},
    {"http://[1:2:3:4:5:6:7:8:9]", ""},
    {"https://example.com:443/", "https://example.com/"},
    {"http://example.com:80/", "http://example.com/"},
    {"http://example.com:443/", "http://example.com:443/"},
    {"http://example.com:65535/", "http://example.com:65535/"},
    {"http://example.com:65536/", ""},
    {"http://example.com:/", "http://example.com/"},
    {"http://:80/", ""},
    {"https://exa%23mple.org", ""},
    {"https://%41.com", "https://a.com/"},
    {"https://a_b.example/", "https://a_b.example/"},
    {"https://faß.ExAmPlE/", "https://xn--fa-hia.example/"},
    {"https://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "https://ex.com/"},
    {"http://@/www.example.com", ""},
    {"http://user@/", ""},
    {"http:/example.com/", "http://example.com/"},
    {"HTTP://EXAMPLE.COM", "http://example.com/"},
    {"  https://example.com/  ", "https://example.com/"},
    {"ht\ntp://x", "http://x/"},
    {"http://example.com\\foo\\bar", "http://example.com/foo/bar"},
    {"http://example.com/foo/%2e%2E/bar", "http://example.com/bar"},
    {"http://example.com/a/.", "http://example.com/a/"},
    {"http://a/b?c'd", "http://a/b?c%27d"},
    {"http://a/b?c d", "http://a/b?c%20d"},
    {"http://a/\xC3\xA9", "http://a/%C3%A9"},
    {"1http://x", ""},
    {"foo://exa mple", ""},
    {"foo://host:99999", ""},
    {"foo://host/p", "foo://host/p"},
    {"other:/.//", "other:/.//"},
    {"mailto:someone@example.com", "mailto:someone@example.com"},
    {"ftp://a b/", ""},
    {"file:///C|/demo", "file:///C:/demo"},
    {"file://exa mple/x", ""},
};

TEST(NetParseUrl, StandardExamples) {
  for (const Case& c : kCases) {
    auto url = parse_url(c.input);
    if (*c.want == 0) {
      EXPECT_FALSE(url) << c.input << " parsed as " << (url ? url->href() : "");
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->href(), c.want) << c.input;
    }
  }
}

// Hosts to ASCII with the URL Standard's UTS #46 flags; want "" for a
// failure. Expected A-labels are plain Punycode (RFC 3492) of the mapped
// label.
TEST(NetDomainToAscii, Uts46WithTheUrlStandardsFlags) {
  struct {
    const char* name;
    const char* domain;
    const char* want;
  } cases[] = {
      {"ascii is lower-cased", "ExAmPle.COM", "example.com"},
      {"broken ascii punycode kept", "a.XN--pokxncvks", "a.xn--pokxncvks"},
      {"empty ascii punycode kept", "xn--", "xn--"},
      {"symbols are valid",
       "\xE2\x99\xA5"
       ".net",
       "xn--g6h.net"},
      {"hyphens unchecked", "a\xE2\x80\xA0--", "xn--a---kp0a"},
      {"hyphens 3 and 4", "ab--c\xC3\xA9", "xn--ab--c-fsa"},
      {"trailing hyphen", "\xC3\xA9-", "xn----9fa"},
      {"no dns length check",
       "\xC3\xA9"
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-9cg"},
      {"empty labels kept",
       "\xC3\xA9"
       "..com",
       "xn--9ca..com"},
      {"sharp s kept",
       "fa\xC3\x9F"
       ".de",
       "xn--fa-hia.de"},
      {"capital sharp s",
       "\xE1\xBA\x9E"
       ".com",
       "xn--zca.com"},
      {"full-width mapped",
       "\xEF\xBC\xA1\xE3\x80\x82"
       "com",
       "a.com"},
      {"ideographic full stop",
       "\xC3\xA9\xE3\x80\x82"
       "com",
       "xn--9ca.com"},
      {"ignored only", "\xC2\xAD", ""},
      {"leading combining mark",
       "\xCC\x80"
       "a.com",
       ""},
      {"bidi rule",
       "\xD7\x90"
       "a.com",
       ""},
      {"zero width joiner",
       "a\xE2\x80\x8D"
       "b\xC3\xA9",
       ""},
      {"disallowed",
       "\xEF\xB7\x90"
       "zyx.com",
       ""},
      {"ill-formed utf-8",
       "\xC3"
       ".com",
       ""},
      {"punycode that is not",
       "\xC3\xA9"
       ".xn--a\xC3\xA9",
       ""},
      {"label decoding to xn--",
       "\xC3\xA9"
       ".xn--xn---yna",
       ""},
  };
  for (const auto& c : cases) {
    auto got = domain_to_ascii(c.domain);
    if (*c.want == 0)
      EXPECT_FALSE(got) << c.name << " gave " << got.value_or("");
    else
      EXPECT_EQ(got.value_or("<failure>"), c.want) << c.name;
  }
}

TEST(NetParseUrl, RequestUrlDropsTheFragment) {
  auto url = parse_url("https://example.org/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->request_url(), "https://example.org/a?b");
  EXPECT_EQ(url->href(), "https://example.org/a?b#c");
}

TEST(NetWebUrl, SchemeAndFailureTexts) {
  struct {
    const char* input;
    const char* error;  // "" when accepted
  } cases[] = {
      {"http://127.0.0.1/x", ""},
      {"HTTPS://example.org", ""},
      {"ftp://example.org/x", "http · https 주소만 받습니다(ftp)"},
      {"Mailto:a@b", "http · https 주소만 받습니다(mailto)"},
      {"example.org/x", "주소가 올바르지 않습니다"},
      {"", "주소가 올바르지 않습니다"},
      {"https://", "주소가 올바르지 않습니다"},
      {"foo://a b", "주소가 올바르지 않습니다"},
  };
  for (const auto& c : cases) {
    auto r = web_url(c.input);
    if (*c.error == 0) {
      EXPECT_TRUE(r) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
    }
  }
}

// The URL Standard's own test data (urltestdata.json): every case without a
// base URL, and those with one whose input the base cannot change (a
// non-special scheme, or a special one other than file: followed by "//" or
// unlike the base's), each with the expected href and parts, or a failure.
// In this copy the sample non-special scheme is named "non-special:"; any
// non-special name parses alike.

// Parts of a parsed URL as the URL Standard's API shows them.
Json parts_of(const Url& u) {
  Json p = Json::object();
  p["href"] = u.href();
  p["protocol"] = u.scheme + ":";
  p["username"] = u.username;
  p["password"] = u.password;
  p["hostname"] = u.host.value_or("");
  p["port"] = u.port ? std::to_string(*u.port) : "";
  p["host"] = u.host.value_or("") + (u.port ? ":" + std::to_string(*u.port) : "");
  p["pathname"] = u.path;
  p["search"] = u.query && !u.query->empty() ? "?" + *u.query : "";
  p["hash"] = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
  return p;
}

// base_free: whether the base URL cannot change how input parses.
bool base_free(const std::string& input, const Json& base) {
  if (base.is_null()) return true;
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  std::size_t start = 0;
  while (start < s.size() && static_cast<unsigned char>(s[start]) <= 0x20) ++start;
  std::size_t colon = s.find(':', start);
  if (colon == std::string::npos || colon == start) return false;
  std::string scheme;
  for (std::size_t i = start; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  static const std::set<std::string> kSpecial = {"http", "https", "ws", "wss", "ftp", "file"};
  if (!kSpecial.count(scheme)) return true;
  if (scheme == "file") return false;
  const std::string b = base.get<std::string>();
  return b.rfind(scheme + ":", 0) != 0 || s.compare(colon + 1, 2, "//") == 0;
}

TEST(NetParseUrl, StandardTestData) {
  std::ifstream in(VELQUIN_TEST_VECTORS "/url/urltestdata.json");
  ASSERT_TRUE(in) << "urltestdata.json";
  Json data = Json::parse(in);
  int without_base = 0, with_base = 0;
  for (const Json& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    if (!base_free(input, c["base"])) continue;
    ++(c["base"].is_null() ? without_base : with_base);
    auto url = parse_url(input);
    if (c.value("failure", false)) {
      EXPECT_FALSE(url) << Json(input).dump() << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << Json(input).dump() << " failed, expected " << c["href"];
    Json got = parts_of(*url);
    for (auto it = got.begin(); it != got.end(); ++it) {
      if (!c.contains(it.key())) continue;
      EXPECT_EQ(*it, c[it.key()]) << Json(input).dump() << ": " << it.key();
    }
  }
  EXPECT_GT(without_base, 0);
  EXPECT_GT(with_base, 0);
}

}  // namespace
}  // namespace velquin::net
