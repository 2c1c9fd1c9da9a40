// Json: the one JSON type of the program. Objects keep their insertion
// order; code that must emit keys in ascending byte order inserts them so.
//
// Text from outside (the page, the runner's lines, request headers, files
// and keychain entries) is read only through parse_json. Copying, printing,
// comparing and destroying a Json value recurse once per level of nesting,
// so a value nested thousands of levels deep would exhaust a thread's stack;
// parse_json refuses such text before any value exists.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "pelk/bytes.h"

namespace velquin {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted from outside; the
// program's own messages nest a few levels at most.
inline constexpr std::size_t kMaxJsonDepth = 128;

// json_depth_fault: nothing when no array or object in text opens more than
// max_depth levels deep; else why ("JSON nests deeper than 128 levels (at
// byte 129)"). One pass, no recursion; the text need not be valid JSON.
std::optional<std::string> json_depth_fault(std::string_view text,
                                            std::size_t max_depth = kMaxJsonDepth);

// parse_json: the JSON value of the whole text (white space around it
// allowed), or the reason it is none: the depth fault above, or the JSON
// reader's description of the first syntax error.
[[nodiscard]] Result<Json> parse_json(std::string_view text);
[[nodiscard]] Result<Json> parse_json(pelk::ByteView bytes);

}  // namespace velquin
