// format_msg: replaces each "{}" of a message pattern, in order, with the next
// argument. Error texts are written as patterns ("파일이 없습니다: {}") so
// that the text in the code reads exactly as the user sees it.
#pragma once

#include <string>
#include <string_view>

namespace velquin {

inline std::string format_msg(std::string_view pattern) {
  return std::string(pattern);
}

template <class... Rest>
std::string format_msg(std::string_view pattern, std::string_view first, const Rest&... rest) {
  std::size_t at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out += first;
  out += format_msg(pattern.substr(at + 2), rest...);
  return out;
}

}  // namespace velquin
