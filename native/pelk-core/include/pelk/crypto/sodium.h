// libsodium must be initialised before use, or it falls back to its slow
// portable code paths. Every translation unit that includes this header
// shares one initialisation, run before main.
#pragma once

#include <sodium.h>

namespace pelk::crypto {

inline const bool kSodiumReady = sodium_init() >= 0;

}  // namespace pelk::crypto
