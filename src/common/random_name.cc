#include "common/random_name.h"

#include "pelk/hex.h"
#include "pelk/random.h"

namespace velquin {

// Draws n_bytes from the operating system's random source and returns them as lowercase hex.
std::string random_name(std::size_t n_bytes) {
  pelk::Bytes b(n_bytes);
  pelk::os_random_bytes(b);
  return pelk::hex_lower(b);
}

}  // namespace velquin
