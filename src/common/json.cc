#include "common/json.h"

#include <exception>

#include "common/format.h"
#include "common/json_text.h"

namespace velquin {

std::optional<std::string> json_depth_fault(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth)
          return format_msg("JSON nests deeper than {} levels (at byte {})",
                            std::to_string(max_depth), std::to_string(i));
        break;
      case ']':
      case '}':
        // An unbalanced closer is the parser's to report.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

Result<Json> parse_json(std::string_view text) {
  // The fast reader refuses over-deep text as it goes; only a refusal pays
  // for finding out why.
  if (auto value = json_parse(text, kMaxJsonDepth)) return std::move(*value);
  if (auto fault = json_depth_fault(text)) return error(std::move(*fault));
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return error(e.what());
  }
}

Result<Json> parse_json(pelk::ByteView bytes) {
  return parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace velquin
