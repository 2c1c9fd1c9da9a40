/*
 * Parses absolute URL text, without any base URL, into a Url of scheme, credentials, host, port,
 * path, query and fragment. parse_url strips whitespace, reads the scheme and splits off the
 * fragment and query. It then takes the authority, whose host parse_host reads as IPv6, IPv4,
 * domain or opaque. The path is then kept opaque or split into segments with dot segments
 * resolved. Components are percent-encoded with the sets of in_set; request_url and href serialise
 * the result, and web_url admits only http and https.
 */
#include "net/url.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "common/format.h"
#include "net/idna.h"

namespace velquin::net {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// Special schemes let a backslash act as a slash, skip any slashes before the authority, require a
// host and use the special query set.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Percent-encode sets, each a superset of the one before.
enum class Set { c0, fragment, query, special_query, path, userinfo };

// A byte below space or above tilde, non-ASCII UTF-8 bytes included, is in every set, so Set::c0
// encodes only those. The cases fall through, so userinfo also encodes what path and query encode.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case Set::userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
          c == '|')
        return true;
      [[fallthrough]];
    case Set::path:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      [[fallthrough]];
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::c0:
      return false;
  }
  return false;
}

// Each byte in the set becomes % and two upper-case hex digits: a space becomes %20 and byte 0xC3
// becomes %C3.
void encode_into(std::string& out, std::string_view in, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// Decodes %XX escapes to raw bytes; a % without two hex digits after it, as in %zz, is copied
// unchanged.
std::string percent_decode_bytes(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// No host of any kind may contain these characters. forbidden_domain adds controls, % and DEL for
// special hosts after domain_to_ascii.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// IPv4 number parser: nullopt on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // A leading 0x or 0X reads hex and a leading 0 reads octal, so 010 is 8 and 0x10 is 16; a bare
  // 0x gives 0.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * radix + d;
    if (v > (1ull << 40)) v = 1ull << 40;  // saturate: anything this large fails later
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, and the last label
// counts if it is all digits or a whole IPv4 number such as 0x1f, so example.123 must parse as
// IPv4.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  if (nums.back() >= (1ull << (8 * (5 - nums.size())))) return std::nullopt;
  std::uint64_t ipv4 = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) ipv4 += nums[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

// Takes the text inside the brackets and returns a bracketed, compressed form: 1:0:0:0:0:0:0:2
// becomes [1::2].
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // A piece has at most four hex digits; a fifth digit leaves p on a digit and the piece fails
    // below.
    while (length < 4 && p < in.size() && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p, ++length;
    }
    // A dot means the digits just read begin an embedded IPv4 address. p backs up over them, and
    // at most six pieces may come before it because it fills two.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = n;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  // Pieces read after :: move to the end. For 1::2, compress is 2 and a[2]=2 swaps with a[7],
  // leaving 1,0,0,0,0,0,0,2.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict > test, with best_len starting at 1, keeps the first of equal runs and never
    // compresses a single zero, so 1:0:2:0:0:3:0:0 prints as [1:0:2::3:0:0].
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    for (int s = 12; s >= 0; s -= 4)
      if (!h.empty() || ((a[i] >> s) & 15) || s == 0) h += kHex[(a[i] >> s) & 15];
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Brackets mean IPv6. A non-special host is checked for forbidden characters and kept with
// controls and non-ASCII encoded. A special host is percent-decoded and converted by
// domain_to_ascii; if its last label is numeric it must be valid IPv4 and is returned dotted.
std::optional<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in[0] == '[') {
    if (in.back() != ']') return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) {
    for (char c : in)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    encode_into(out, in, Set::c0);
    return out;
  }
  auto ascii = domain_to_ascii(percent_decode_bytes(in));
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Any case of the %2e escape counts, so .%2E is two dots; the size test rejects longer text before
// copying.
bool double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool drive_root(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

}  // namespace

// Writes the scheme, then the authority when there is a host, the path and the query, but not the
// fragment. A hostless path starting with // gets /. in front so it is not read back as an
// authority, as in web+x:/.//p.
std::string Url::request_url() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = request_url();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines
  // anywhere are removed.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  Url url;
  // Scheme.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t p = 0;
  // Scheme characters are letters, digits, +, - and ., lower-cased; anything else must be the
  // colon, so ht tp: fails.
  while (p < s.size() &&
         (is_alpha(s[p]) || is_digit(s[p]) || s[p] == '+' || s[p] == '-' || s[p] == '.'))
    url.scheme += lower(s[p++]);
  if (p >= s.size() || s[p] != ':') return std::nullopt;
  ++p;
  url.special = is_special(url.scheme);
  std::string_view rest = std::string_view(s).substr(p);

  // Fragment and query split off first; neither can fail.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment.emplace();
    encode_into(*url.fragment, rest.substr(hash + 1), Set::fragment);
    rest = rest.substr(0, hash);
  }
  auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };

  const bool file = url.scheme == "file";
  bool has_authority = false;
  if (file) {
    // A file URL always has a host, empty for the local machine; after two
    // slashes comes the host, unless a drive letter stands there.
    url.host = "";
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      std::string_view after = rest.substr(2);
      // The file host runs to the next slash, backslash or ?; localhost is stored as the empty
      // host.
      std::string_view h = after.substr(0, after.find_first_of("/\\?"));
      if (!windows_drive_letter(h)) {
        rest = after.substr(h.size());
        if (!h.empty()) {
          auto host = parse_host(h, true);
          if (!host) return std::nullopt;
          if (*host != "localhost") url.host = std::move(*host);
        }
      } else {
        rest = after;
      }
    }
  } else if (url.special) {
    while (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::size_t colon = userinfo.find(':');
      encode_into(url.username, userinfo.substr(0, colon), Set::userinfo);
      if (colon != std::string_view::npos)
        encode_into(url.password, userinfo.substr(colon + 1), Set::userinfo);
      if (authority.empty()) return std::nullopt;
    }
    // The port follows the first colon outside brackets.
    std::optional<std::size_t> port_colon;
    bool brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      // Colons inside brackets belong to an IPv6 host, so in [::1]:8080 the port colon is the one
      // after ].
      if (authority[i] == '[') brackets = true;
      if (authority[i] == ']') brackets = false;
      if (authority[i] == ':' && !brackets) {
        port_colon = i;
        break;
      }
    }
    std::string_view host_text = authority.substr(0, port_colon.value_or(authority.size()));
    // A port needs a host, and a special URL needs one even without a port; only a non-special URL
    // may keep an empty host.
    if (port_colon && host_text.empty()) return std::nullopt;
    if (url.special && host_text.empty()) return std::nullopt;
    if (host_text.empty()) {
      url.host = "";
    } else {
      auto host = parse_host(host_text, url.special);
      if (!host) return std::nullopt;
      url.host = std::move(*host);
    }
    if (port_colon) {
      std::string_view digits = authority.substr(*port_colon + 1);
      if (!digits.empty()) {
        std::uint32_t port = 0;
        for (char c : digits) {
          if (!is_digit(c)) return std::nullopt;
          port = port * 10 + (c - '0');
          if (port > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
      }
    }
  }

  std::size_t qmark = rest.find('?');
  if (qmark != std::string_view::npos) {
    url.query.emplace();
    encode_into(*url.query, rest.substr(qmark + 1), url.special ? Set::special_query : Set::query);
    rest = rest.substr(0, qmark);
  }

  if (!url.special && !has_authority && (rest.empty() || rest[0] != '/')) {
    // Opaque path (mailto:, data: ...). A space right before "?" or "#" is
    // encoded, so that no later form of the URL ends its path in a space.
    const bool cut = url.query || url.fragment;
    if (cut && !rest.empty() && rest.back() == ' ') {
      encode_into(url.path, rest.substr(0, rest.size() - 1), Set::c0);
      url.path += "%20";
    } else {
      encode_into(url.path, rest, Set::c0);
    }
    return url;
  }

  // Hierarchical path: segments with dot-segment removal.
  std::vector<std::string> segments;
  // One leading slash is removed here and each segment is later written back after a slash. A
  // non-special URL getting here without one has an authority and nothing after it, so its path is
  // empty.
  if (!rest.empty() && is_slash(rest[0]))
    rest.remove_prefix(1);
  else if (!url.special) {
    url.path.clear();
    if (rest.empty()) return url;
  }
  for (;;) {
    std::size_t i = 0;
    while (i < rest.size() && !is_slash(rest[i])) ++i;
    std::string_view seg = rest.substr(0, i);
    bool last = i == rest.size();
    // For example /a/b/../c gives /a/c and /a/.. gives /; at the root a .. stays at the root. A
    // trailing . or .. leaves an empty last segment, so the path ends in a slash.
    if (double_dot(seg)) {
      // A file path never climbs above its drive letter.
      if (!segments.empty() && !(file && segments.size() == 1 && drive_root(segments[0])))
        segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else if (file && segments.empty() && windows_drive_letter(seg)) {
      segments.push_back({seg[0], ':'});
    } else {
      std::string enc;
      encode_into(enc, seg, Set::path);
      segments.push_back(std::move(enc));
    }
    if (last) break;
    rest = rest.substr(i + 1);
  }
  for (const auto& seg : segments) url.path += "/" + seg;
  return url;
}

Result<Url> web_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return error("주소가 올바르지 않습니다");
  if (url->scheme != "http" && url->scheme != "https")
    return error(format_msg("http · https 주소만 받습니다({})", url->scheme));
  return std::move(*url);
}

}  // namespace velquin::net
