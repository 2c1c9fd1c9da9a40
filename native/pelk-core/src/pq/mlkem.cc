// ML-KEM-768 key encapsulation (FIPS 203, section 6).
#include "pelk/pq/mlkem.h"

#include <cstring>

#include "pelk/crypto/ct.h"
#include "pelk/crypto/secret.h"
#include "pq/mlkem_internal.h"

namespace pelk::pq {

using namespace mlkem;

// Ties the public key, decapsulation-key and ciphertext sizes to the internal constants, so the
// fixed-extent spans and the raw pointers below describe the same byte layouts.
static_assert(kMlKemEkBytes == mlkem::kEkBytes && kMlKemDkBytes == mlkem::kDkBytes &&
              kMlKemCtBytes == mlkem::kCtBytes);

// dk = dk_PKE || ek || H(ek) || z.
namespace {
// With kDkPkeBytes = 1152 and kEkBytes = 1184, ek starts at byte 1152, H(ek) at 2336 and z at
// 2368, and z ends at 2400, which is kDkBytes.
constexpr std::size_t kDkEkOffset = kDkPkeBytes;
constexpr std::size_t kDkHashOffset = kDkEkOffset + kEkBytes;
constexpr std::size_t kDkZOffset = kDkHashOffset + 32;
}  // namespace

// FIPS 203, Algorithm 16 (ML-KEM.KeyGen_internal).
void ml_kem_keygen_internal(std::span<std::uint8_t, kMlKemEkBytes> ek,
                            std::span<std::uint8_t, kMlKemDkBytes> dk,
                            std::span<const std::uint8_t, 32> d,
                            std::span<const std::uint8_t, 32> z) {
  // k_pke_keygen fills all of ek and only the first kDkPkeBytes of dk. ek must be complete before
  // the next two steps copy and hash it.
  k_pke_keygen(ek.data(), dk.data(), d.data());
  std::memcpy(dk.data() + kDkEkOffset, ek.data(), kEkBytes);
  sha3_256(dk.subspan<kDkHashOffset, 32>(), ek);
  std::memcpy(dk.data() + kDkZOffset, z.data(), 32);
}

// FIPS 203, Algorithm 17 (ML-KEM.Encaps_internal).
void mlkem::encaps_internal(std::uint8_t key[32], std::uint8_t c[kCtBytes],
                            const std::uint8_t ek[kEkBytes], const std::uint8_t h_ek[32],
                            const std::uint8_t m[32]) {
  // The first 32 bytes of G's output are the shared key K. The last 32 bytes are the seed r for
  // the K-PKE encryption.
  crypto::Secret<64> k_r;  // (K, r) = G(m || H(ek))
  sha3_512(k_r.span(), ByteView(m, 32), ByteView(h_ek, 32));
  k_pke_encrypt(c, ek, m, k_r.data() + 32);
  std::memcpy(key, k_r.data(), 32);
}

// Computes H(ek) on every call. Callers that keep the hash beside a parsed key can call
// encaps_internal directly instead.
void ml_kem_encaps_internal(std::span<std::uint8_t, kMlKemSharedBytes> key,
                            std::span<std::uint8_t, kMlKemCtBytes> c,
                            std::span<const std::uint8_t, kMlKemEkBytes> ek,
                            std::span<const std::uint8_t, 32> m) {
  std::uint8_t h[32];
  sha3_256(h, ek);
  encaps_internal(key.data(), c.data(), ek.data(), h, m.data());
}

// FIPS 203, Algorithm 18 (ML-KEM.Decaps_internal).
void ml_kem_decaps_internal(std::span<std::uint8_t, kMlKemSharedBytes> key,
                            std::span<const std::uint8_t, kMlKemDkBytes> dk,
                            std::span<const std::uint8_t, kMlKemCtBytes> c) {
  const std::uint8_t* dk_pke = dk.data();
  const std::uint8_t* ek = dk.data() + kDkEkOffset;
  const std::uint8_t* h = dk.data() + kDkHashOffset;
  const std::uint8_t* z = dk.data() + kDkZOffset;

  crypto::Secret<32> m_prime;
  // Decrypts to m', then re-encrypts m' with r' so the result can be compared with the received
  // ciphertext.
  k_pke_decrypt(m_prime.data(), dk_pke, c.data());
  crypto::Secret<64> k_r;  // (K', r') = G(m' || h)
  sha3_512(k_r.span(), m_prime, ByteView(h, 32));
  crypto::Secret<32> k_bar;  // K-bar = J(z || c)
  // K-bar is computed on every call, whether or not the ciphertexts match, so the steps taken do
  // not depend on the comparison.
  shake256(k_bar.span(), ByteView(z, 32), c);
  crypto::Secret<kCtBytes> c_prime;
  k_pke_encrypt(c_prime.data(), ek, m_prime.data(), k_r.data() + 32);

  // Lines 9-11: take K-bar where c != c', as a masked selection.
  const bool same = crypto::ct_equal(c.data(), c_prime.data(), kCtBytes);
  crypto::ct_select(key.data(), k_bar.data(), k_r.data(), 32, same);
}

// Covers only the 768 packed 12-bit coefficients in the first kPolyVecBytes of ek. The trailing
// 32-byte rho is not checked.
bool ml_kem_ek_modulus_check(std::span<const std::uint8_t, kMlKemEkBytes> ek) {
  // Every coefficient is compared; the key is public, but there is no need
  // to stop early either.
  unsigned bad = 0;
  for (std::size_t i = 0; i < kPolyVecBytes; i += 3) {
    // Three bytes hold two coefficients. For example, bytes 0x01, 0xD2, 0x0C give t0 = 0x201 = 513
    // and t1 = 0xCD = 205. Values up to 4095 can appear, and the check flags 3329 and above.
    const unsigned t0 = ek[i] | ((ek[i + 1] & 0x0Fu) << 8);
    const unsigned t1 = (ek[i + 1] >> 4) | (static_cast<unsigned>(ek[i + 2]) << 4);
    bad |= static_cast<unsigned>(t0 >= static_cast<unsigned>(kQ)) |
           static_cast<unsigned>(t1 >= static_cast<unsigned>(kQ));
  }
  return bad == 0;
}

bool ml_kem_dk_hash_check(std::span<const std::uint8_t, kMlKemDkBytes> dk) {
  std::uint8_t h[32];
  // Recomputes H over the ek copy inside dk and compares it with the stored hash.
  sha3_256(h, dk.subspan<kDkEkOffset, kEkBytes>());
  return crypto::ct_equal(h, dk.data() + kDkHashOffset, 32);
}

}  // namespace pelk::pq
