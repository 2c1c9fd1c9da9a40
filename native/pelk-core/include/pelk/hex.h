// hex_lower: two lower-case hexadecimal characters per byte, high nibble first.
#pragma once

#include <string>

#include "pelk/bytes.h"

namespace pelk {

std::string hex_lower(ByteView bytes);

}  // namespace pelk
