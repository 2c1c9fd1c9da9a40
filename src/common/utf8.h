// valid_utf8: the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
#pragma once

#include <string_view>

namespace velquin {

bool valid_utf8(std::string_view s);

}  // namespace velquin
