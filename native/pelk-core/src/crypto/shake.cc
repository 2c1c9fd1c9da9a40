/*
 * Fills fixed-size secret buffers with SHAKE256 output: 64 bytes from two inputs, or 96 bytes from
 * a single seed.
 */
#include "pelk/crypto/shake.h"

#include "pelk/pq/keccak.h"

namespace pelk::crypto {

Secret<64> shake256_64(ByteView a, ByteView b) {
  Secret<64> out;
  pq::shake256(out.span(), a, b);
  return out;
}

Secret<96> shake256_96(ByteView seed) {
  Secret<96> out;
  pq::shake256(out.span(), seed);
  return out;
}

}  // namespace pelk::crypto
