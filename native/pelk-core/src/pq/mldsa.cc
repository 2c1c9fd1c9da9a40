// ML-DSA-65 key generation, signing and verification (FIPS 204, sections 5
// and 6).
#include "pelk/pq/mldsa.h"

#include <cstring>

#include "pelk/crypto/ct.h"
#include "pelk/crypto/secret.h"
#include "pq/mldsa_internal.h"

namespace pelk::pq {

using namespace mldsa;

static_assert(kMlDsaPkBytes == mldsa::kPkBytes && kMlDsaSkBytes == mldsa::kSkBytes &&
              kMlDsaSigBytes == mldsa::kSigBytes);

namespace {

// MessagePrime: M' = IntegerToBytes(0, 1) || IntegerToBytes(|ctx|, 1) || ctx
// || M of the pure form (Algorithms 2 and 3), kept in pieces so that the
// message is never copied.
struct MessagePrime {
  std::uint8_t head[2];
  ByteView context;
  ByteView message;

  MessagePrime(ByteView ctx, ByteView msg)
      : head{0, static_cast<std::uint8_t>(ctx.size())}, context(ctx), message(msg) {}
};

// mu = H(tr || M', 64).
void message_representative(crypto::Secret<64>& mu, const std::uint8_t tr[64],
                            const MessagePrime& m) {
  Shake256 h;
  h.absorb(ByteView(tr, 64));
  h.absorb(m.head);
  h.absorb(m.context);
  h.absorb(m.message);
  h.squeeze(mu.span());
}

// matrix_vector_ntt: FIPS 204, Algorithm 48 (MatrixVectorNTT), w-hat[i] =
// sum_j A-hat[i, j] o v-hat[j], each product carrying 2^-32; left unreduced.
void matrix_vector_ntt(PolyVecK& w, const Matrix& a, const PolyVecL& v_hat) {
  for (int i = 0; i < kK; ++i) {
    multiply_ntt(w.v[i], a.row[i].v[0], v_hat.v[0]);
    for (int j = 1; j < kL; ++j) multiply_ntt_add(w.v[i], a.row[i].v[j], v_hat.v[j]);
  }
}

// challenge: c-tilde = H(mu || w1Encode(w1), lambda / 4).
void challenge(std::uint8_t c_tilde[kCTildeBytes], const crypto::Secret<64>& mu,
               const PolyVecK& w1) {
  crypto::Secret<kK * kW1PolyBytes> packed;
  w1_encode(packed.data(), w1);
  shake256(std::span<std::uint8_t>(c_tilde, kCTildeBytes), mu, packed);
}

// FIPS 204, Algorithm 7 (ML-DSA.Sign_internal).
void sign_internal(std::uint8_t sig[kSigBytes], const std::uint8_t sk[kSkBytes],
                   const MessagePrime& m_prime, const std::uint8_t rnd[32]) {
  const std::uint8_t* rho = sk;
  const std::uint8_t* key = sk + 32;
  const std::uint8_t* tr = sk + 64;
  PolyVecL s1;
  PolyVecK s2, t0;
  sk_decode(s1, s2, t0, sk);
  for (auto& p : s1.v) ntt(p);
  for (auto& p : s2.v) ntt(p);
  for (auto& p : t0.v) ntt(p);
  Matrix a;
  expand_a_vartime(a, rho);

  crypto::Secret<64> mu;
  message_representative(mu, tr, m_prime);
  crypto::Secret<64> rho_pp;  // rho'' = H(K || rnd || mu, 64)
  {
    Shake256 h;
    h.absorb(ByteView(key, 32));
    h.absorb(ByteView(rnd, 32));
    h.absorb(mu);
    h.squeeze(rho_pp.span());
  }

  PolyVecL y, y_hat, z;
  PolyVecK w, w1, r, ct0, hint;
  Poly c;
  crypto::Secret<kCTildeBytes> c_tilde;  // public only once a signature is accepted
  for (std::uint16_t kappa = 0;; kappa = static_cast<std::uint16_t>(kappa + kL)) {
    expand_mask(y, rho_pp.data(), kappa);
    y_hat = y;
    for (auto& p : y_hat.v) ntt(p);
    matrix_vector_ntt(w, a, y_hat);
    for (auto& p : w.v) {
      reduce(p);
      ntt_inverse(p);
      caddq(p);
    }
    for (int i = 0; i < kK; ++i) high_bits(w1.v[i], w.v[i]);
    challenge(c_tilde.data(), mu, w1);
    sample_in_ball(c, c_tilde.data());
    ntt(c);

    // z = y + <<c s1>>; rejected when ||z|| >= gamma1 - beta.
    bool reject = false;
    for (int j = 0; j < kL; ++j) {
      multiply_ntt(z.v[j], c, s1.v[j]);
      ntt_inverse(z.v[j]);
      add(z.v[j], y.v[j]);
      reject |= norm_at_least(z.v[j], kGamma1 - kBeta);
    }
    if (reject) continue;

    // r = w - <<c s2>>; rejected when ||LowBits(r)|| >= gamma2 - beta.
    for (int i = 0; i < kK; ++i) {
      multiply_ntt(r.v[i], c, s2.v[i]);
      ntt_inverse(r.v[i]);
      Poly& ri = r.v[i];
      for (int n = 0; n < kN; ++n) ri.c[n] = freeze(w.v[i].c[n] - ri.c[n]);
      Poly r0;
      low_bits(r0, ri);
      reject |= norm_at_least(r0, kGamma2 - kBeta);
    }
    if (reject) continue;

    // h = MakeHint(-<<c t0>>, r + <<c t0>>); rejected when ||<<c t0>>|| >=
    // gamma2 or h has more than omega ones.
    int ones = 0;
    for (int i = 0; i < kK; ++i) {
      multiply_ntt(ct0.v[i], c, t0.v[i]);
      ntt_inverse(ct0.v[i]);
      reject |= norm_at_least(ct0.v[i], kGamma2);
      Poly sum = r.v[i], minus_ct0;
      add(sum, ct0.v[i]);
      for (int n = 0; n < kN; ++n) minus_ct0.c[n] = -ct0.v[i].c[n];
      ones += make_hint(hint.v[i], minus_ct0, sum);
    }
    if (reject || ones > kOmega) continue;

    for (auto& p : z.v) center(p);
    sig_encode(sig, c_tilde.data(), z, hint);
    return;
  }
}

// FIPS 204, Algorithm 8 (ML-DSA.Verify_internal). Variable time: every
// input is public.
bool verify_internal_vartime(const std::uint8_t pk[kPkBytes], const MessagePrime& m_prime,
                             const std::uint8_t sig[kSigBytes]) {
  const std::uint8_t* rho = pk;
  PolyVecK t1, hint;
  PolyVecL z;
  pk_decode(t1, pk);
  if (!sig_decode_vartime(z, hint, sig)) return false;
  for (const auto& p : z.v)
    if (norm_at_least(p, kGamma1 - kBeta)) return false;

  Matrix a;
  expand_a_vartime(a, rho);
  std::uint8_t tr[64];
  shake256(tr, ByteView(pk, kPkBytes));
  crypto::Secret<64> mu;
  message_representative(mu, tr, m_prime);
  Poly c;
  sample_in_ball_vartime(c, sig);
  ntt(c);

  // w'_approx = NTT^-1(A-hat o NTT(z) - NTT(c) o NTT(t1 * 2^d)).
  for (auto& p : z.v) ntt(p);
  PolyVecK w;
  matrix_vector_ntt(w, a, z);
  Poly ct1;
  for (int i = 0; i < kK; ++i) {
    shift_left_d(t1.v[i]);
    ntt(t1.v[i]);
    multiply_ntt(ct1, c, t1.v[i]);
    sub(w.v[i], ct1);
    reduce(w.v[i]);
    ntt_inverse(w.v[i]);
    for (auto& x : w.v[i].c) x = freeze(x);
  }
  PolyVecK w1;
  for (int i = 0; i < kK; ++i) use_hint_vartime(w1.v[i], hint.v[i], w.v[i]);
  std::uint8_t c_tilde[kCTildeBytes];
  challenge(c_tilde, mu, w1);
  return std::memcmp(c_tilde, sig, kCTildeBytes) == 0;  // all inputs are public
}

}  // namespace

// FIPS 204, Algorithm 6 (ML-DSA.KeyGen_internal).
void ml_dsa_keygen_internal(std::span<std::uint8_t, kMlDsaPkBytes> pk,
                            std::span<std::uint8_t, kMlDsaSkBytes> sk,
                            std::span<const std::uint8_t, 32> xi) {
  // (rho, rho', K) = H(xi || k || l, 128).
  crypto::Secret<128> seeds;
  const std::uint8_t kl[2] = {kK, kL};
  shake256(seeds.span(), xi, kl);
  const std::uint8_t* rho = seeds.data();
  const std::uint8_t* rho_prime = seeds.data() + 32;
  const std::uint8_t* key = seeds.data() + 96;

  Matrix a;
  expand_a_vartime(a, rho);
  PolyVecL s1;
  PolyVecK s2;
  expand_s(s1, s2, rho_prime);

  // t = NTT^-1(A-hat o NTT(s1)) + s2, then (t1, t0) = Power2Round(t).
  PolyVecL s1_hat = s1;
  for (auto& p : s1_hat.v) ntt(p);
  PolyVecK t, t1, t0;
  matrix_vector_ntt(t, a, s1_hat);
  for (int i = 0; i < kK; ++i) {
    reduce(t.v[i]);
    ntt_inverse(t.v[i]);
    add(t.v[i], s2.v[i]);
    for (int n = 0; n < kN; ++n) power2round(freeze(t.v[i].c[n]), t1.v[i].c[n], t0.v[i].c[n]);
  }

  pk_encode(pk.data(), rho, t1);
  std::uint8_t tr[64];  // tr = H(pk, 64)
  shake256(tr, pk);
  sk_encode(sk.data(), rho, key, tr, s1, s2, t0);
}

// FIPS 204, Algorithm 2 (ML-DSA.Sign), rnd supplied by the caller.
bool ml_dsa_sign(std::span<std::uint8_t, kMlDsaSigBytes> sig,
                 std::span<const std::uint8_t, kMlDsaSkBytes> sk, ByteView message,
                 ByteView context, std::span<const std::uint8_t, 32> rnd) {
  if (context.size() > kMlDsaMaxContextBytes) {
    std::memset(sig.data(), 0, sig.size());
    return false;
  }
  sign_internal(sig.data(), sk.data(), MessagePrime(context, message), rnd.data());
  return true;
}

// FIPS 204, Algorithm 3 (ML-DSA.Verify).
bool ml_dsa_verify(std::span<const std::uint8_t, kMlDsaPkBytes> pk, ByteView message,
                   ByteView context, std::span<const std::uint8_t, kMlDsaSigBytes> sig) {
  if (context.size() > kMlDsaMaxContextBytes) return false;
  return verify_internal_vartime(pk.data(), MessagePrime(context, message), sig.data());
}

}  // namespace pelk::pq
