// UTF-8 text of the network module.
#pragma once

#include <string>
#include <string_view>

namespace velquin::net {

// utf8_lossy: the text with every ill-formed subsequence replaced by U+FFFD
// (a BOM is kept).
std::string utf8_lossy(std::string_view in);

}  // namespace velquin::net
