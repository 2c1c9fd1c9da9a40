// Seed expansion with SHAKE256 (FIPS 202).
#pragma once

#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace pelk::crypto {

// shake256_64 returns the first 64 bytes of SHAKE256(a || b); the account's
// identity seeds come from it. The sponge state is wiped.
Secret<64> shake256_64(ByteView a, ByteView b);

// shake256_96 returns the first 96 bytes of SHAKE256(seed); an encryption
// seed expands into its three 32-byte parts with it.
Secret<96> shake256_96(ByteView seed);

}  // namespace pelk::crypto
