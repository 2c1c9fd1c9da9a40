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

// challenge: c-tilde = H(mu || w1Encode(w1), lambda / 4).
void challenge(std::uint8_t c_tilde[kCTildeBytes], const crypto::Secret<64>& mu,
               const PolyVecK& w1) {
  crypto::Secret<kK * kW1PolyBytes> packed;
  w1_encode(packed.data(), w1);
  shake256(std::span<std::uint8_t>(c_tilde, kCTildeBytes), mu, packed);
}

// SignKey: the secret key decoded, its vectors in the NTT domain, with the
// matrix and the per-message seeds, for the attempts of one signature.
struct SignKey {
  PolyVecL s1_hat;
  PolyVecK s2_hat, t0_hat;
  Matrix a;
  crypto::Secret<64> mu;
  crypto::Secret<64> rho_pp;
};

// Attempt: one pass of the loop of FIPS 204, Algorithm 7 (lines 11-31).
struct Attempt {
  PolyVecL y, z;
  PolyVecK w1, r0, hint;
  Poly c_hat, t;
  crypto::Secret<kCTildeBytes> c_tilde;  // public only once a signature is accepted
};

// try_sign runs the attempt for counter kappa and returns whether it gave a
// signature (left in at.z, at.hint and at.c_tilde). It stops at the first
// bound that fails: whether an attempt is rejected is public (the count of
// attempts shows in the time anyway), and each check itself runs in constant
// time, so stopping early shows only which bound an attempt failed.
//
// w is decomposed once into (w1, w0). The low-bits test on w - c s2 is made
// on d = w0 - c s2. With |w0| <= gamma2 and |c s2| <= beta: if |d| < gamma2
// - beta, w - c s2 = w1 2 gamma2 + d decomposes into (w1, d) (Decompose's
// wrap near q - 1 included), so both tests pass and HighBits(w - c s2) = w1;
// otherwise d lies within beta of +-gamma2 and LowBits(w - c s2), which is
// d or d -+ 2 gamma2 (one less past the wrap), has magnitude at least
// gamma2 - beta, so both fail. The hint h = MakeHint(-c t0, w - c s2 + c t0)
// is then [HighBits(w1 2 gamma2 + d + c t0) != w1].
bool try_sign(Attempt& at, const SignKey& key, std::uint16_t kappa) {
  expand_mask(at.y, key.rho_pp.data(), kappa);
  PolyVecL y_hat = at.y;
  for (auto& p : y_hat.v) ntt(p);
  PolyVecK w;
  matrix_vector(w, key.a, y_hat);
  for (int i = 0; i < kK; ++i) {
    reduce(w.v[i]);
    ntt_inverse(w.v[i]);
    caddq(w.v[i]);
    decompose(at.w1.v[i], at.r0.v[i], w.v[i]);
  }
  challenge(at.c_tilde.data(), key.mu, at.w1);
  sample_in_ball(at.c_hat, at.c_tilde.data());
  ntt(at.c_hat);

  // z = y + <<c s1>>; rejected when ||z|| >= gamma1 - beta (line 23).
  for (int j = 0; j < kL; ++j) {
    multiply_ntt(at.z.v[j], at.c_hat, key.s1_hat.v[j]);
    ntt_inverse(at.z.v[j]);
    add(at.z.v[j], at.y.v[j]);
    if (norm_at_least(at.z.v[j], kGamma1 - kBeta)) return false;
  }
  // r0 = LowBits(w - <<c s2>>) as w0 - <<c s2>>; rejected when ||r0|| >=
  // gamma2 - beta (line 23).
  for (int i = 0; i < kK; ++i) {
    multiply_ntt(at.t, at.c_hat, key.s2_hat.v[i]);
    ntt_inverse(at.t);
    sub(at.r0.v[i], at.t);
    if (norm_at_least(at.r0.v[i], kGamma2 - kBeta)) return false;
  }
  // <<c t0>>: rejected when ||<<c t0>>|| >= gamma2 or the hint has more than
  // omega ones (lines 25-28).
  int ones = 0;
  for (int i = 0; i < kK; ++i) {
    multiply_ntt(at.t, at.c_hat, key.t0_hat.v[i]);
    ntt_inverse(at.t);
    if (norm_at_least(at.t, kGamma2)) return false;
    for (int n = 0; n < kN; ++n) at.t.c[n] += at.w1.v[i].c[n] * (2 * kGamma2) + at.r0.v[i].c[n];
    freeze(at.t);
    ones += make_hint(at.hint.v[i], at.w1.v[i], at.t);
  }
  return ones <= kOmega;
}

// FIPS 204, Algorithm 7 (ML-DSA.Sign_internal).
void sign_internal(std::uint8_t sig[kSigBytes], const std::uint8_t sk[kSkBytes],
                   const MessagePrime& m_prime, const std::uint8_t rnd[32]) {
  const std::uint8_t* rho = sk;
  const std::uint8_t* key_seed = sk + 32;
  const std::uint8_t* tr = sk + 64;
  SignKey key;
  sk_decode(key.s1_hat, key.s2_hat, key.t0_hat, sk);
  for (auto& p : key.s1_hat.v) ntt(p);
  for (auto& p : key.s2_hat.v) ntt(p);
  for (auto& p : key.t0_hat.v) ntt(p);
  expand_a_vartime(key.a, rho);

  message_representative(key.mu, tr, m_prime);
  {  // rho'' = H(K || rnd || mu, 64)
    Shake256 h;
    h.absorb(ByteView(key_seed, 32));
    h.absorb(ByteView(rnd, 32));
    h.absorb(key.mu);
    h.squeeze(key.rho_pp.span());
  }

  Attempt at;
  for (std::uint16_t kappa = 0; !try_sign(at, key, kappa);
       kappa = static_cast<std::uint16_t>(kappa + kL)) {
  }
  for (auto& p : at.z.v) center(p);
  sig_encode(sig, at.c_tilde.data(), at.z, at.hint);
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
  matrix_vector(w, a, z);
  Poly ct1;
  for (int i = 0; i < kK; ++i) {
    shift_left_d(t1.v[i]);
    ntt(t1.v[i]);
    multiply_ntt(ct1, c, t1.v[i]);
    sub(w.v[i], ct1);
    reduce(w.v[i]);
    ntt_inverse(w.v[i]);
    freeze(w.v[i]);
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
  matrix_vector(t, a, s1_hat);
  for (int i = 0; i < kK; ++i) {
    reduce(t.v[i]);
    ntt_inverse(t.v[i]);
    add(t.v[i], s2.v[i]);
    freeze(t.v[i]);
    power2round(t1.v[i], t0.v[i], t.v[i]);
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
