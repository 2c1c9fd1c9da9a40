#include "common/json_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace velquin {
namespace {

// Sixteen bytes as one vector (SSE2 on x86-64, NEON on ARM): lane-wise
// comparisons give 0 or all ones per byte.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// special16: some of the 16 bytes at p needs attention (see plain_run).
inline bool special16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  const auto hit = (v == '"') | (v == '\\') | (v < 0x20) | (v > 0x7f);
  std::uint64_t w[2];
  std::memcpy(w, &hit, sizeof w);
  return (w[0] | w[1]) != 0;
}

// plain_run: how many bytes from p on need no attention inside a JSON
// string, in either direction: none is '"', '\\', a control character or
// above 0x7F (UTF-8, which is checked apart). Base64 texts are one run,
// scanned 32 bytes a step.
std::size_t plain_run(const char* p, const char* end) {
  const char* start = p;
  while (end - p >= 32 && !special16(p) && !special16(p + 16)) p += 32;
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c > 0x7f) break;
  }
  return static_cast<std::size_t>(p - start);
}

// utf8_length: the length of the well-formed UTF-8 sequence at p (Unicode
// table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF), or
// 0 when there is none.
std::size_t utf8_length(const char* p, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const std::size_t left = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return i < left && u[i] >= lo && u[i] <= hi;
  };
  const unsigned c = u[0];
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if ((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (c == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth)
      : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  std::optional<Json> run();

 private:
  // A container being read, with the key of the member whose value comes
  // next when it is an object.
  struct Frame {
    Json value;
    std::string key;
  };

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool eat(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  // member_key reads `"key" :` of an object member.
  bool member_key(std::string& key) { return eat('"') && string(key) && eat(':'); }
  bool hex4(std::uint32_t& v);
  bool string(std::string& out);  // after the opening quote
  bool number(Json& out);

  const char* p_;
  const char* const end_;
  const std::size_t max_depth_;
};

bool Parser::hex4(std::uint32_t& v) {
  if (end_ - p_ < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *p_++;
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

bool Parser::string(std::string& out) {
  out.clear();
  for (;;) {
    const std::size_t run = plain_run(p_, end_);
    out.append(p_, run);
    p_ += run;
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return false;
    if (c > 0x7f) {
      const std::size_t n = utf8_length(p_, end_);
      if (n == 0) return false;
      out.append(p_, n);
      p_ += n;
      continue;
    }
    // A backslash.
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xdc00 && cp <= 0xdfff) return false;  // a low surrogate alone
        if (cp >= 0xd800 && cp <= 0xdbff) {
          std::uint32_t low;
          if (!literal("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
}

bool Parser::number(Json& out) {
  const char* start = p_;
  auto digits = [&] {
    const char* from = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > from;
  };
  const bool negative = p_ < end_ && *p_ == '-';
  if (negative) ++p_;
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) {
    return false;
  }
  const std::size_t int_digits = static_cast<std::size_t>(p_ - start) - (negative ? 1 : 0);
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    integral = false;
    ++p_;
    if (!digits()) return false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integral = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) return false;
  }
  if (integral && int_digits <= 18) {
    // Fits either integer kind: text without a sign reads as unsigned,
    // text with one as signed ("-0" included), as the library reads them.
    std::uint64_t v = 0;
    for (const char* d = start + (negative ? 1 : 0); d < p_; ++d) {
      v = v * 10 + static_cast<std::uint64_t>(*d - '0');
    }
    out = negative ? Json(-static_cast<std::int64_t>(v)) : Json(v);
    return true;
  }
  // Floating point and long integers: the library's own conversion
  // (overflow to a float, infinity refused, the locale's decimal point).
  Json j = Json::parse(start, p_, nullptr, false);
  if (j.is_discarded()) return false;
  out = std::move(j);
  return true;
}

std::optional<Json> Parser::run() {
  if (p_ < end_ && static_cast<unsigned char>(*p_) == 0xef && !literal("\xef\xbb\xbf")) {
    return std::nullopt;
  }
  std::vector<Frame> stack;
  Json value;
  for (;;) {
    // A value starts here.
    skip_ws();
    if (p_ == end_) return std::nullopt;
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_++ == '{';
        if (max_depth_ != 0 && stack.size() >= max_depth_) return std::nullopt;
        skip_ws();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          value = object ? Json::object() : Json::array();
          break;
        }
        stack.push_back(Frame{object ? Json::object() : Json::array(), {}});
        if (object && !member_key(stack.back().key)) return std::nullopt;
        continue;  // the first element's value
      }
      case '"': {
        ++p_;
        std::string s;
        if (!string(s)) return std::nullopt;
        value = Json(std::move(s));
        break;
      }
      case 't':
        if (!literal("true")) return std::nullopt;
        value = true;
        break;
      case 'f':
        if (!literal("false")) return std::nullopt;
        value = false;
        break;
      case 'n':
        if (!literal("null")) return std::nullopt;
        value = nullptr;
        break;
      default:
        if (!number(value)) return std::nullopt;
    }
    // The value is complete: place it, closing the containers that end.
    for (;;) {
      if (stack.empty()) {
        skip_ws();
        if (p_ != end_) return std::nullopt;
        return value;
      }
      Frame& top = stack.back();
      const bool object = top.value.is_object();
      if (object) {
        // A repeated key keeps its first place and takes the later value.
        top.value[top.key] = std::move(value);
      } else {
        top.value.push_back(std::move(value));
      }
      skip_ws();
      if (p_ == end_) return std::nullopt;
      if (*p_ == ',') {
        ++p_;
        if (object && !member_key(top.key)) return std::nullopt;
        break;  // the next element's value
      }
      if (*p_ != (object ? '}' : ']')) return std::nullopt;
      ++p_;
      value = std::move(top.value);
      stack.pop_back();
    }
  }
}

// escape_into appends the text of a string that needs escapes or holds
// UTF-8, starting with the plain run already found.
void escape_into(std::string& out, const std::string& s, std::size_t run) {
  out.push_back('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    out.append(p, run);
    p += run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c > 0x7f) {
      const std::size_t n = utf8_length(p, end);
      if (n == 0) {
        // Not UTF-8: the library's own replacement rules, exactly.
        out = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      out.append(p, n);
      p += n;
    } else {
      ++p;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(esc, sizeof esc);
        }
      }
    }
    run = plain_run(p, end);
  }
  out.push_back('"');
}

// StringOut collects the text in a string.
struct StringOut {
  std::string& s;
  void put(char c) { s.push_back(c); }
  void put(std::string_view text) {
    // A long text is copied once into room made for it and a little more,
    // not grown into (which would copy it again on the closing quote).
    if (text.size() >= 4096) s.reserve(s.size() + text.size() + 64);
    s.append(text);
  }
};

// FileOut sends the text to a stream: small pieces gathered, long ones
// straight from where they are.
class FileOut {
 public:
  explicit FileOut(std::FILE* f) : f_(f) {}
  void put(char c) { buf_.push_back(c); }
  void put(std::string_view text) {
    if (text.size() < kDirect) {
      buf_.append(text);
      if (buf_.size() >= kDirect) flush();
      return;
    }
    flush();
    ok_ = std::fwrite(text.data(), 1, text.size(), f_) == text.size() && ok_;
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kDirect = std::size_t{64} << 10;
  void flush() {
    if (buf_.empty()) return;
    ok_ = std::fwrite(buf_.data(), 1, buf_.size(), f_) == buf_.size() && ok_;
    buf_.clear();
  }
  std::FILE* f_;
  std::string buf_;
  bool ok_ = true;
};

template <class Out>
void dump_string(Out& out, const std::string& s) {
  const std::size_t run = plain_run(s.data(), s.data() + s.size());
  if (run == s.size()) {
    // The common case at any length (Base64, handles, keys): as it is.
    out.put('"');
    out.put(std::string_view(s));
    out.put('"');
    return;
  }
  std::string escaped;
  escape_into(escaped, s, run);
  out.put(std::string_view(escaped));
}

template <class Out>
void dump_value(Out& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.put('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.put(',');
        first = false;
        dump_string(out, it.key());
        out.put(':');
        dump_value(out, it.value());
      }
      out.put('}');
      break;
    }
    case Json::value_t::array: {
      out.put('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out.put(',');
        first = false;
        dump_value(out, item);
      }
      out.put(']');
      break;
    }
    case Json::value_t::string:
      dump_string(out, value.get_ref<const std::string&>());
      break;
    default:
      // Numbers, booleans, null: short, in the library's own spelling.
      out.put(std::string_view(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
}

}  // namespace

std::optional<Json> json_parse(std::string_view text, std::size_t max_depth) {
  return Parser(text, max_depth).run();
}

void json_dump_to(std::string& out, const Json& value) {
  StringOut o{out};
  dump_value(o, value);
}

bool json_write(std::FILE* f, const Json& value) {
  FileOut o(f);
  dump_value(o, value);
  return o.finish();
}

std::string json_dump(const Json& value) {
  std::string out;
  json_dump_to(out, value);
  return out;
}

}  // namespace velquin
