/*
 * Builds and checks the binding between an account's Ed25519 key and an ML-DSA key. sign_binding
 * derives both keys from 64 bytes of identity seeds and hashes the ML-DSA public key into an
 * identity digest. It then signs one statement, bind label || account public key || digest, with
 * both schemes. verify_binding recomputes the digest and the statement from the public inputs. It
 * accepts only when the digest matches and both signatures verify, with the ML-DSA check also
 * using the fixed binding context.
 */
#include "pelk/pq/binding.h"

#include <algorithm>
#include <cstring>

#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/secret.h"
#include "pelk/pq/keccak.h"

namespace pelk::pq {
namespace {

// Both labels are used with their terminating NUL.
constexpr char kIdLabel[] = "pelk-core/pq-sig-id-v1";
constexpr char kBindLabel[] = "pelk-core/pq-sig-bind-v1";
static_assert(sizeof kIdLabel == 23 && sizeof kBindLabel == 25);
// With their NULs the labels are 23 and 25 bytes, so the statement is 25 + 32 + 32 = 89 bytes.
static_assert(sizeof kBindLabel + 32 + 32 == kBindStatementBytes);

ByteView with_nul(const char* label, std::size_t size_with_nul) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(label), size_with_nul);
}

ByteView context() {
  return as_bytes(kBindingContext);
}

}  // namespace

// The serialised order is ds, pk_d, dh, dq, so a reader must split the fields in that order.
Bytes PqSigBinding::bytes() const {
  Bytes out;
  out.reserve(kSigBindingBytes);
  append(out, ds);
  append(out, pk_d);
  append(out, dh);
  append(out, dq);
  return out;
}

IdentityDigest identity_digest(FixedView<kMlDsaPkBytes> pk_d) {
  IdentityDigest dh;
  sha3_256(dh, with_nul(kIdLabel, sizeof kIdLabel), pk_d);
  return dh;
}

std::array<std::uint8_t, kBindStatementBytes> bind_statement(FixedView<32> account_public,
                                                             const IdentityDigest& dh) {
  std::array<std::uint8_t, kBindStatementBytes> s;
  // Bytes 0 to 24 hold the label with its NUL, bytes 25 to 56 the account key and bytes 57 to 88
  // the digest.
  std::memcpy(s.data(), kBindLabel, sizeof kBindLabel);
  std::memcpy(s.data() + sizeof kBindLabel, account_public.data(), 32);
  std::memcpy(s.data() + sizeof kBindLabel + 32, dh.data(), 32);
  return s;
}

PqSigBinding sign_binding(FixedView<64> id_seeds, RandomSource& random) {
  // The first 32 seed bytes are the Ed25519 seed and the last 32 are the ML-DSA key-generation
  // seed. Only the second half is copied into Secret storage.
  const FixedView<32> ed_seed(id_seeds.data(), 32);
  const crypto::Secret<32> xi(FixedView<32>(id_seeds.data() + 32, 32));

  PqSigBinding b;
  crypto::Secret<kMlDsaSkBytes> sk;
  ml_dsa_keygen_internal(b.pk_d, sk.span(), xi);
  b.dh = identity_digest(b.pk_d);
  const auto statement = bind_statement(crypto::ed25519_public(ed_seed), b.dh);
  b.ds = crypto::ed25519_sign(ed_seed, statement);

  // rnd is drawn on every call, so ml_dsa_sign gets new randomness each time it signs the
  // statement.
  crypto::Secret<32> rnd;
  random.draw(rnd.span());
  // The context is 9 bytes, so signing cannot refuse it.
  (void)ml_dsa_sign(b.dq, sk.view(), statement, context(), rnd);
  return b;
}

bool verify_binding(ByteView account_public, ByteView pk_d, ByteView dh, ByteView ds, ByteView dq) {
  // Any wrong size returns false before any hashing is done.
  if (account_public.size() != 32 || pk_d.size() != kMlDsaPkBytes || dh.size() != 32 ||
      ds.size() != 64 || dq.size() != kMlDsaSigBytes)
    return false;
  // Every input is public: a plain comparison will do.
  const IdentityDigest expected =
      identity_digest(FixedView<kMlDsaPkBytes>(pk_d.data(), pk_d.size()));
  // dh must equal the digest of pk_d, so a binding cannot pair a digest with a different ML-DSA
  // key.
  if (!std::equal(expected.begin(), expected.end(), dh.begin())) return false;
  const auto statement = bind_statement(FixedView<32>(account_public.data(), 32), expected);
  // The Ed25519 check runs first. ed25519_verify refuses a non-canonical key and S >= l before
  // libsodium is reached.
  if (!crypto::ed25519_verify(account_public, statement, ds)) return false;
  return dsa_verify(pk_d, statement, context(), dq);
}

bool dsa_verify(ByteView public_key, ByteView message, ByteView context, ByteView signature) {
  // A context longer than kMlDsaMaxContextBytes is refused here instead of being passed on.
  if (public_key.size() != kMlDsaPkBytes || signature.size() != kMlDsaSigBytes ||
      context.size() > kMlDsaMaxContextBytes)
    return false;
  return ml_dsa_verify(FixedView<kMlDsaPkBytes>(public_key.data(), public_key.size()), message,
                       context, FixedView<kMlDsaSigBytes>(signature.data(), signature.size()));
}

}  // namespace pelk::pq
