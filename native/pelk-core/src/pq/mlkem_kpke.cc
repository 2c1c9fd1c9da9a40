// K-PKE, the public-key encryption scheme inside ML-KEM (FIPS 203, section 5).
#include <cstring>

#include "pelk/crypto/secret.h"
#include "pq/mlkem_internal.h"

namespace pelk::pq::mlkem {

// FIPS 203, Algorithm 13 (K-PKE.KeyGen).
void k_pke_keygen(std::uint8_t ek[kEkBytes], std::uint8_t dk[kDkPkeBytes],
                  const std::uint8_t d[32]) {
  // (rho, sigma) = G(d || k): the final standard appends the rank k.
  crypto::Secret<64> rho_sigma;
  const std::uint8_t k = kK;
  sha3_512(rho_sigma.span(), ByteView(d, 32), ByteView(&k, 1));
  const std::uint8_t* rho = rho_sigma.data();
  const std::uint8_t* sigma = rho_sigma.data() + 32;

  PolyVec a[kK];
  sample_matrix(a, rho, false);
  PolyVec s, e;
  Poly* const noise[2 * kK] = {&s.v[0], &s.v[1], &s.v[2], &e.v[0], &e.v[1], &e.v[2]};
  sample_noise(noise, 2 * kK, sigma, 0);
  for (auto& p : s.v) ntt(p);
  for (auto& p : e.v) ntt(p);

  // t-hat = A-hat o s-hat + e-hat.
  Poly t;
  for (int i = 0; i < kK; ++i) {
    inner_product(t, a[i], s);
    to_montgomery(t);
    add(t, e.v[i]);
    canonical(t);
    byte_encode12(ek + i * kPolyBytes, t);
  }
  std::memcpy(ek + kPolyVecBytes, rho, 32);

  for (int i = 0; i < kK; ++i) {
    canonical(s.v[i]);
    byte_encode12(dk + i * kPolyBytes, s.v[i]);
  }
}

// FIPS 203, Algorithm 14 (K-PKE.Encrypt).
void k_pke_encrypt(std::uint8_t c[kCtBytes], const std::uint8_t ek[kEkBytes],
                   const std::uint8_t m[32], const std::uint8_t r[32]) {
  PolyVec t_hat;
  for (int i = 0; i < kK; ++i) byte_decode12(t_hat.v[i], ek + i * kPolyBytes);
  const std::uint8_t* rho = ek + kPolyVecBytes;

  PolyVec a_t[kK];
  sample_matrix(a_t, rho, true);
  PolyVec y, e1;
  Poly e2;
  Poly* const noise[2 * kK + 1] = {&y.v[0], &y.v[1], &y.v[2], &e1.v[0], &e1.v[1], &e1.v[2], &e2};
  sample_noise(noise, 2 * kK + 1, r, 0);
  for (auto& p : y.v) ntt(p);

  // u = NTT^-1(A-hat^T o y-hat) + e1.
  Poly u;
  for (int i = 0; i < kK; ++i) {
    inner_product(u, a_t[i], y);
    ntt_inverse(u);
    add(u, e1.v[i]);
    canonical(u);
    compress_encode10(c + i * 320, u);
  }

  // v = NTT^-1(t-hat^T o y-hat) + e2 + mu, mu = Decompress_1(ByteDecode_1(m)).
  Poly v, mu;
  inner_product(v, t_hat, y);
  ntt_inverse(v);
  add(v, e2);
  decode_decompress1(mu, m);
  add(v, mu);
  canonical(v);
  compress_encode4(c + kC1Bytes, v);
}

// FIPS 203, Algorithm 15 (K-PKE.Decrypt).
void k_pke_decrypt(std::uint8_t m[32], const std::uint8_t dk[kDkPkeBytes],
                   const std::uint8_t c[kCtBytes]) {
  PolyVec u, s_hat;
  for (int i = 0; i < kK; ++i) {
    decode_decompress10(u.v[i], c + i * 320);
    ntt(u.v[i]);
    byte_decode12(s_hat.v[i], dk + i * kPolyBytes);
  }
  Poly w, v;
  decode_decompress4(v, c + kC1Bytes);

  // w = v' - NTT^-1(s-hat^T o NTT(u')).
  inner_product(w, s_hat, u);
  ntt_inverse(w);
  sub(v, w);
  canonical(v);
  compress_encode1(m, v);
}

}  // namespace pelk::pq::mlkem
