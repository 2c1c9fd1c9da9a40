#include "common/base64.h"

#include <array>
#include <cstdint>

namespace velquin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// kValue maps a character to its 6-bit value, or 0xff when it is not in
// the alphabet ("=" included: padding is handled apart).
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xff;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kValue = make_values();

template <class Out>
bool decode_into(std::string_view text, Out& out) {
  if (text.size() % 4 != 0) return false;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text[text.size() - 2] == '=') ? 2 : 1;
  out.clear();
  out.reserve(text.size() / 4 * 3);
  const std::size_t body = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    std::uint8_t v = kValue[static_cast<std::uint8_t>(text[i])];
    if (v == 0xff) return false;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Whatever is left must be zero bits, else two texts would decode alike.
  if ((acc & ((1u << bits) - 1)) != 0) return false;
  acc = 0;
  return true;
}

}  // namespace

std::string base64_encode(pelk::ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest != 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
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
