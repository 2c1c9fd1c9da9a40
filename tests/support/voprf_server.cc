/*
 * Server-side VOPRF operations for tests, built on libsodium's ristretto255 and SHA-512 primitives
 * and the voprf helpers of the ticket code. derive_key_pair turns a seed into a nonzero secret
 * scalar and its public element, and random_key_pair feeds it random bytes. blind_evaluate
 * multiplies each blinded element by the secret and covers the batch with one proof. evaluate
 * computes the unblinded output that a client's finalized result is compared against.
 */
#include "support/voprf_server.h"

#include <sodium.h>

#include <stdexcept>

namespace pelk::test {

namespace voprf = ticket::voprf;

namespace {

// Feeds b to the hash after its length as two big-endian bytes; a size of 300 gives the bytes
// 0x01, 0x2C.
void update_prefixed(crypto_hash_sha512_state& st, ByteView b) {
  const std::uint8_t len[2] = {static_cast<std::uint8_t>(b.size() >> 8),
                               static_cast<std::uint8_t>(b.size())};
  crypto_hash_sha512_update(&st, len, 2);
  crypto_hash_sha512_update(&st, b.data(), b.size());
}

}  // namespace

VoprfKey derive_key_pair(ByteView seed, ByteView info) {
  const ByteView label = as_bytes("DeriveKeyPair");
  Bytes dst(label.begin(), label.end());
  append(dst, voprf::context_string());
  // deriveInput = seed || I2OSP(len(info), 2) || info, then a counter byte
  Bytes input(seed.begin(), seed.end());
  input.push_back(static_cast<std::uint8_t>(info.size() >> 8));
  input.push_back(static_cast<std::uint8_t>(info.size()));
  append(input, info);
  // Placeholder for the counter byte, which the loop overwrites on each attempt.
  input.push_back(0);
  VoprfKey key;
  for (int counter = 0; counter < 256; ++counter) {
    input.back() = static_cast<std::uint8_t>(counter);
    voprf::hash_to_scalar(input, dst, key.sk.span());
    // A zero scalar is no usable key, so the next counter is tried; after 256 zero results the
    // derivation fails.
    if (!sodium_is_zero(key.sk.data(), 32)) {
      key.pk = voprf::mul_base(key.sk);
      return key;
    }
  }
  throw std::runtime_error("DeriveKeyPairError");
}

VoprfKey random_key_pair() {
  std::array<std::uint8_t, 32> seed;
  randombytes_buf(seed.data(), seed.size());
  return derive_key_pair(seed, as_bytes("test key"));
}

VoprfAnswer blind_evaluate(const VoprfKey& key, std::span<const Element> blinded, FixedView<32> r) {
  VoprfAnswer out;
  for (const Element& b : blinded) out.evaluated.push_back(voprf::mul(key.sk, b));
  // GenerateProof with ComputeCompositesFast: Z = k * M.
  const Element m = voprf::compute_composites(key.pk, blinded, out.evaluated).m;
  const Element z = voprf::mul(key.sk, m);
  const Element t2 = voprf::mul_base(r);
  const Element t3 = voprf::mul(r, m);
  const voprf::ScalarBytes c = voprf::challenge(key.pk, m, z, t2, t3);
  std::uint8_t ck[32], s[32];
  // The proof scalar is s = r - c·k, stored after the challenge, so the proof is c followed by s.
  crypto_core_ristretto255_scalar_mul(ck, c.data(), key.sk.data());
  crypto_core_ristretto255_scalar_sub(s, r.data(), ck);
  std::copy(c.begin(), c.end(), out.proof.begin());
  std::copy(s, s + 32, out.proof.begin() + 32);
  return out;
}

VoprfAnswer blind_evaluate(const VoprfKey& key, std::span<const Element> blinded) {
  std::array<std::uint8_t, 32> r;
  crypto_core_ristretto255_scalar_random(r.data());
  return blind_evaluate(key, blinded, r);
}

std::array<std::uint8_t, voprf::kOutputBytes> evaluate(const VoprfKey& key, ByteView input) {
  // N = k · H(input), the same element a client obtains by unblinding.
  const Element n = voprf::mul(key.sk, voprf::hash_to_group(input));
  std::array<std::uint8_t, voprf::kOutputBytes> out;
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  update_prefixed(st, input);
  update_prefixed(st, n);
  // The 8 is the length of "Finalize"; the output is SHA-512 over the length-prefixed input, the
  // length-prefixed element and that label.
  crypto_hash_sha512_update(&st, as_bytes("Finalize").data(), 8);
  crypto_hash_sha512_final(&st, out.data());
  return out;
}

}  // namespace pelk::test
