// Reading the test vector files under tests/vectors: their paths, their
// text, and strict hex decoding (a bad digit or an odd length throws, so a
// damaged vector fails its test instead of decoding to something else).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pelk/bytes.h"

namespace pelk::test {

inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

// vector_path: the file name under tests/vectors.
inline std::string vector_path(std::string_view name) {
  return std::string(VELQUIN_TEST_VECTORS) + "/" + std::string(name);
}

// read_text: the whole of vector file name; throws if it cannot be read.
inline std::string read_text(std::string_view name) {
  std::ifstream in(vector_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + std::string(name));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pelk::test
