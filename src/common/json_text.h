// JSON text in and out at memory speed, for the bridge's large calls: a
// core call can carry 100 MB of Base64 in one string, which the general
// JSON library reads at about 45 MB/s and writes at about 130 MB/s.
//
// Both give exactly what Json::parse(text, nullptr, false) and
// Json::dump(-1, ' ', false, Json::error_handler_t::replace) give: the same
// values (integers, unsigned integers and floating-point numbers apart,
// duplicate keys as the library keeps them), the same refusals, the same
// bytes out. Long runs of plain characters inside strings are scanned
// eight bytes at a time and copied in one piece; the rare cases that need
// the library's own rules (floating-point numbers, integers of 19 digits or
// more, strings that are not valid UTF-8 on the way out) are handed to it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velquin {

// json_parse: the value of one JSON text, or nothing when the text is not
// JSON (or nests deeper than max_depth arrays and objects; 0 = no limit).
// A UTF-8 byte-order mark at the start is skipped. Never throws on bad input.
std::optional<Json> json_parse(std::string_view text, std::size_t max_depth = 0);

// json_dump: the compact text of a value; invalid UTF-8 in strings becomes
// U+FFFD.
std::string json_dump(const Json& value);
// json_dump_to appends the compact text to out.
void json_dump_to(std::string& out, const Json& value);
// json_write writes the compact text to a stream, long strings straight
// from the value (no copy of a 130 MB reply); false when a write failed.
bool json_write(std::FILE* f, const Json& value);

}  // namespace velquin
