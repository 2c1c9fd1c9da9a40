// UTF-8 helpers.
//
// valid_utf8: the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
//
// desktop_text: a text the page hands to the desktop (a notification, a
// menu label), made safe to pass on: every NUL becomes U+FFFD (C strings
// and D-Bus strings would end there), and a text longer than max_bytes is
// cut at a character boundary and ends in "…", the whole at most max_bytes.
// Malformed bytes are taken as they come; the page's texts arrive as JSON
// strings, which are well-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velquin {

bool valid_utf8(std::string_view s);

std::string desktop_text(std::string_view s, std::size_t max_bytes);

}  // namespace velquin
