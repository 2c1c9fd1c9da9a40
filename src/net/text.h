// UTF-8 conversions of the network module.
#pragma once

#include <string>
#include <string_view>

namespace velquin::net {

// utf8_decode: code points of UTF-8 bytes, a leading BOM dropped, each
// maximal ill-formed subsequence becoming U+FFFD (Unicode 15, 3.9).
std::u32string utf8_decode(std::string_view in);

// utf8_encode: the UTF-8 bytes of code points.
std::string utf8_encode(std::u32string_view in);

// utf8_lossy: the text with every ill-formed subsequence replaced by U+FFFD
// (a BOM is kept).
std::string utf8_lossy(std::string_view in);

}  // namespace velquin::net
