#include "net/text.h"

namespace velquin::net {
namespace {

// decode_one reads one code point at in[i]; U+FFFD for an ill-formed
// subsequence, which ends before the first byte that cannot continue it.
char32_t decode_one(std::string_view in, std::size_t& i) {
  auto c = static_cast<unsigned char>(in[i]);
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c < 0x80) {
    ++i;
    return c;
  } else if (c >= 0xc2 && c <= 0xdf) {
    need = 1, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 2, cp = c & 0x0f;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 3, cp = c & 0x07;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    ++i;
    return U'\uFFFD';
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= in.size()) {
      i = j;
      return U'\uFFFD';
    }
    auto b = static_cast<unsigned char>(in[j]);
    if (b < lo || b > hi) {
      i = j;
      return U'\uFFFD';
    }
    lo = 0x80, hi = 0xbf;
    cp = (cp << 6) | (b & 0x3f);
  }
  i = j;
  return cp;
}

}  // namespace

std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    // Runs of ASCII are copied as they are.
    std::size_t start = i;
    while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
    out.append(in.substr(start, i - start));
    if (i >= in.size()) break;
    std::size_t before = i;
    char32_t cp = decode_one(in, i);
    if (cp == U'\uFFFD')
      out += "\xEF\xBF\xBD";
    else
      out.append(in.substr(before, i - before));
  }
  return out;
}

}  // namespace velquin::net
