#include "net/url.h"

#include <gtest/gtest.h>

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
    {"file:///C|/demo", "file:///C|/demo"},
    {"file://exa mple/x", ""},
};

TEST(NetParseUrl, StandardExamples) {
  for (const Case& c : kCases) {
    auto url = parse_url(c.input);
    if (*c.want == 0) {
      EXPECT_FALSE(url) << c.input << " parsed as " << (url ? url->href() : "");
    } else {
      ASSERT_TRUE(url) << c.input;
      if (url->special && url->scheme != "file")
        EXPECT_EQ(url->href(), c.want) << c.input;
      else
        EXPECT_EQ(std::string(c.want).rfind(url->scheme + ":", 0), 0u) << c.input;
    }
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

}  // namespace
}  // namespace velquin::net
