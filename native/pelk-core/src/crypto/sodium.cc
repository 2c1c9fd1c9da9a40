/*
 * Turns a failed sodium_init result into a message on stderr followed by abort. Any result of zero
 * or more returns true.
 */
#include "pelk/crypto/sodium.h"

#include <cstdio>
#include <cstdlib>

namespace pelk::crypto {

bool require_sodium(int init_result) noexcept {
  if (init_result >= 0) return true;
  std::fputs("fatal: libsodium could not be initialised (sodium_init failed); stopping\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace pelk::crypto
