/*
 * valid_utf8 walks the bytes, checking each multibyte sequence against the ranges its lead byte
 * allows. desktop_text copies a text character by character, turning NUL into U+FFFD, and when the
 * text exceeds max_bytes cuts it at a character boundary and adds an ellipsis.
 */
#include "common/utf8.h"

#include <algorithm>

namespace velquin {

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    // lo and hi narrow only the second byte; later bytes need only the 10xxxxxx form.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Fewer than extra bytes after the lead byte: a truncated sequence.
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace velquin

namespace velquin {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string desktop_text(std::string_view s, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(s.size(), max_bytes));
  // Room for the text itself once an ellipsis may be needed.
  const std::size_t room = max_bytes >= kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = 1;
    while (i + n < s.size() && continuation(s[i + n])) ++n;
    const std::string_view ch = s[i] == '\0' ? kReplacement : s.substr(i, n);
    // Example, max_bytes 10 (room 7): a 10-byte ASCII text reaches here at 7 bytes, rest counts to
    // 10 and it is copied whole; an 11-byte text gives "abcdefg…", exactly 10 bytes.
    if (out.size() + ch.size() > room) {
      // Does the rest still fit without an ellipsis?
      std::size_t rest = out.size();
      // The count stops once past max_bytes, so a long tail is not scanned to its end.
      for (std::size_t j = i; j < s.size() && rest <= max_bytes; ++j)
        rest += s[j] == '\0' ? kReplacement.size() : 1;
      if (rest <= max_bytes) {
        for (; i < s.size(); ++i) out += s[i] == '\0' ? kReplacement : s.substr(i, 1);
        return out;
      }
      // With max_bytes below three, room is zero and a text that does not fit whole comes back
      // empty.
      if (out.size() + kEllipsis.size() <= max_bytes) out += kEllipsis;
      return out;
    }
    out += ch;
    i += n;
  }
  return out;
}

}  // namespace velquin
