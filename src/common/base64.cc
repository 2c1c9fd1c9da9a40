#include "common/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace velquin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// kPairs: the two characters of every 12-bit value, so three bytes become
// four characters with two lookups (an 8 KiB table, kept in cache).
struct Pairs {
  char p[4096][2];
  constexpr Pairs() : p{} {
    for (int i = 0; i < 4096; ++i) {
      p[i][0] = kAlphabet[i >> 6];
      p[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr Pairs kPairs;

// kValues[k][c]: the value of character c in place k of a quad, already
// shifted into its 24-bit group, or kInvalid for a character outside the
// alphabet ("=" included: padding is handled apart). Or-ing the four
// values of a quad gives its bytes and shows any stray character at once.
constexpr std::uint32_t kInvalid = 0x80000000u;
struct Values {
  std::uint32_t v[4][256];
  constexpr Values() : v{} {
    for (auto& place : v)
      for (auto& c : place) c = kInvalid;
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 64; ++i)
        v[k][static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i)
                                                         << (18 - 6 * k);
  }
};
constexpr Values kValues;

// decode_into decodes quad by quad into out, sized up front: a 100 MB
// argument decodes at memory speed, with no growth.
template <class Out>
bool decode_into(std::string_view text, Out& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  const std::size_t quads = text.size() / 4;
  const std::size_t full = pad == 0 ? quads : quads - 1;
  out.resize(quads * 3 - pad);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  const auto& [v0, v1, v2, v3] = kValues.v;
  std::uint32_t seen = 0;
  for (std::size_t q = 0; q < full; ++q, in += 4, o += 3) {
    const std::uint32_t x = v0[in[0]] | v1[in[1]] | v2[in[2]] | v3[in[3]];
    seen |= x;
    o[0] = static_cast<std::uint8_t>(x >> 16);
    o[1] = static_cast<std::uint8_t>(x >> 8);
    o[2] = static_cast<std::uint8_t>(x);
  }
  if (pad != 0) {
    // The last quad: two or three characters, then the padding. Whatever
    // bits they carry beyond the data must be zero, else two texts would
    // decode alike.
    const std::uint32_t x = v0[in[0]] | v1[in[1]] | (pad == 1 ? v2[in[2]] : 0);
    if ((x & kInvalid) != 0 || (pad == 2 ? x & 0xffff : x & 0xff) != 0) return false;
    o[0] = static_cast<std::uint8_t>(x >> 16);
    if (pad == 1) o[1] = static_cast<std::uint8_t>(x >> 8);
  }
  return (seen & kInvalid) == 0;
}

}  // namespace

std::string base64_encode(pelk::ByteView bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(o, kPairs.p[v >> 12], 2);
    std::memcpy(o + 2, kPairs.p[v & 0xfff], 2);
  }
  if (const std::size_t rest = bytes.size() - whole; rest != 0) {
    std::uint32_t v = std::uint32_t{in[whole]} << 16;
    if (rest == 2) v |= std::uint32_t{in[whole + 1]} << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<pelk::Bytes> base64_decode(std::string_view text) {
  pelk::Bytes out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

std::optional<pelk::crypto::SecretBytes> base64_decode_secret(std::string_view text) {
  pelk::crypto::SecretBytes out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace velquin
