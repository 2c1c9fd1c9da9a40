// The post-quantum identity binding: one statement naming the account's
// Ed25519 key and its ML-DSA-65 identity key (both derived from the account
// seed), signed by both. Whoever trusts the Ed25519 key can check with it
// that an ML-DSA-65 key belongs to the same account.
//
//   dh              = SHA3-256("pelk-core/pq-sig-id-v1\0" || pkD)
//   PqBindStatement = "pelk-core/pq-sig-bind-v1\0" (25) || Ed25519 key (32) || dh (32)
//   ds = Ed25519 signature of the statement, dq = ML-DSA-65 signature of it
//        (pure form, context "pelk-core", hedged)
//   PqSigBinding    = ds (64) || pkD (1952) || dh (32) || dq (3309), 5357 bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pelk/bytes.h"
#include "pelk/pq/mldsa.h"
#include "pelk/random.h"

namespace pelk::pq {

inline constexpr std::size_t kBindStatementBytes = 89;
inline constexpr std::size_t kSigBindingBytes = 64 + kMlDsaPkBytes + 32 + kMlDsaSigBytes;
static_assert(kSigBindingBytes == 5357);

// The context string of every binding signature.
inline constexpr char kBindingContext[] = "pelk-core";

using IdentityDigest = std::array<std::uint8_t, 32>;

struct PqSigBinding {
  std::array<std::uint8_t, 64> ds;
  std::array<std::uint8_t, kMlDsaPkBytes> pk_d;
  IdentityDigest dh;
  std::array<std::uint8_t, kMlDsaSigBytes> dq;

  // bytes: ds || pkD || dh || dq.
  Bytes bytes() const;
};

// identity_digest: dh of an ML-DSA-65 public key.
IdentityDigest identity_digest(FixedView<kMlDsaPkBytes> pk_d);

// bind_statement: the 89-byte PqBindStatement.
std::array<std::uint8_t, kBindStatementBytes> bind_statement(FixedView<32> account_public,
                                                             const IdentityDigest& dh);

// sign_binding builds the binding from the account's 64-byte IdSeeds
// (Ed25519 seed || ML-DSA-65 key-generation seed xi). It draws the 32-byte
// rnd of the hedged ML-DSA signature after the Ed25519 signature, its only
// draw; a failing source throws Fault. The ML-DSA signing key and every
// intermediate are wiped before it returns.
PqSigBinding sign_binding(FixedView<64> id_seeds, RandomSource& random);

// verify_binding: true only when every length is exact (32, 1952, 32, 64,
// 3309), dh is the digest of pkD, ds passes strict Ed25519 verification
// under the account key, and dq passes dsa_verify. Never an error.
bool verify_binding(ByteView account_public, ByteView pk_d, ByteView dh, ByteView ds, ByteView dq);

// dsa_verify: ML-DSA-65 verification in the pure form; false unless the key
// is 1952 bytes, the signature 3309 and the context at most 255.
bool dsa_verify(ByteView public_key, ByteView message, ByteView context, ByteView signature);

}  // namespace pelk::pq
