// libsodium must be initialised before use: uninitialised, it falls back to
// its slow portable code paths, and a failure there means its random source
// could not be set up. Every translation unit that includes this header
// shares one initialisation, run before main; if it fails, the program stops
// with a message rather than run on without sound randomness.
#pragma once

#include <sodium.h>

namespace pelk::crypto {

// require_sodium: true for a result of sodium_init that is a success (0, or
// 1 when already done); for a failure it writes why to standard error and
// aborts.
bool require_sodium(int init_result) noexcept;

inline const bool kSodiumReady = require_sodium(sodium_init());

}  // namespace pelk::crypto
