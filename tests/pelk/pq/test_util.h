// Helpers shared by the post-quantum tests: hex decoding and vector paths.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pelk/bytes.h"
#include "pelk/hex.h"

namespace pelk::pq::test {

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

inline std::string vector_path(std::string_view name) {
  return std::string(VELQUIN_TEST_VECTORS) + "/" + std::string(name);
}

inline std::string read_text(std::string_view name) {
  std::ifstream in(vector_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + std::string(name));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// NameValue: one line "name = value" of the CCTV text files. Lines of the
// form "name = {decimal coefficients} = hex" keep the hex; lines that end in
// a brace list are skipped.
struct NameValue {
  std::string name;
  Bytes value;
};

inline std::vector<NameValue> read_name_values(std::string_view file) {
  std::vector<NameValue> out;
  std::istringstream in(read_text(file));
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(" = ");
    const auto last = line.rfind(" = ");
    if (first == std::string::npos) continue;
    const std::string value = line.substr(last + 3);
    if (value.empty() || value.front() == '{') continue;
    out.push_back({line.substr(0, first), from_hex(value)});
  }
  return out;
}

// first_value returns the value of the first line called name.
inline Bytes first_value(const std::vector<NameValue>& lines, std::string_view name) {
  for (const auto& l : lines)
    if (l.name == name) return l.value;
  throw std::runtime_error("no value " + std::string(name));
}

}  // namespace pelk::pq::test
