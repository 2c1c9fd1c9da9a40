// Helpers shared by the post-quantum tests: vector files and the CCTV
// "name = value" text format.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pelk/bytes.h"
#include "pelk/hex.h"
#include "support/vector_file.h"

namespace pelk::pq::test {

using pelk::test::from_hex;
using pelk::test::read_text;
using pelk::test::vector_path;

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
