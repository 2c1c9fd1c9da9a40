// ML-KEM number-theoretic transform over Z_3329 (FIPS 203, section 4.3):
// the portable kernels, and the operations that choose between them and
// the AVX2 ones.
#include <cstring>

#include "pq/cpu.h"
#include "pq/mlkem_kernels.h"
#include "pq/mlkem_tables.h"

namespace pelk::pq::mlkem {

// FIPS 203, Algorithm 9 (NTT).
void portable::ntt(Poly& f) {
  // The forward walk starts at index 1 and takes one zeta per block: layers len 128 down to 2 have
  // 1, 2, ..., 64 blocks, so 127 zetas, ending at index 127.
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas.v[i++];
      for (int j = start; j < start + len; ++j) {
        // Coefficients are not reduced between layers; the one reduce call after the loops brings
        // every coefficient back at once.
        const std::int16_t t = fqmul(zeta, f.c[j + len]);
        f.c[j + len] = static_cast<std::int16_t>(f.c[j] - t);
        f.c[j] = static_cast<std::int16_t>(f.c[j] + t);
      }
    }
  }
  portable::reduce(f);
}

// FIPS 203, Algorithm 10 (NTT^-1).
void portable::ntt_inverse(Poly& f) {
  // The inverse reads kZetas backwards from 127, so layer len 2 starts with the factor the forward
  // pass used last.
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas.v[i--];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = f.c[j];
        // The sum is Barrett-reduced on every layer, while the difference goes through fqmul with
        // the zeta.
        f.c[j] = barrett_reduce(static_cast<std::int16_t>(t + f.c[j + len]));
        f.c[j + len] = fqmul(zeta, static_cast<std::int16_t>(f.c[j + len] - t));
      }
    }
  }
  // kInvScale carries the final factor of NTT^-1, as mlkem_tables.h defines it, and is applied to
  // every coefficient.
  for (auto& x : f.c) x = fqmul(x, kInvScale);
}

// FIPS 203, Algorithm 11 (MultiplyNTTs) with Algorithm 12 (BaseCaseMultiply),
// summed over the vector: each term is below 2q, so the three fit before
// the closing reduction.
void portable::inner_product(Poly& r, const PolyVec& a, const PolyVec& b) {
  // r is zeroed because the loop below adds kK products into it.
  std::memset(r.c, 0, sizeof r.c);
  for (int j = 0; j < kK; ++j) {
    const Poly& x = a.v[j];
    const Poly& y = b.v[j];
    for (int i = 0; i < 128; ++i) {
      const std::int16_t a0 = x.c[2 * i], a1 = x.c[2 * i + 1];
      const std::int16_t b0 = y.c[2 * i], b1 = y.c[2 * i + 1];
      // Base-case product modulo X^2 - gamma_i for pair i: c0 = a0 b0 + a1 b1 gamma_i and c1 = a0
      // b1 + a1 b0.
      const std::int16_t c0 =
          static_cast<std::int16_t>(fqmul(fqmul(a1, b1), kGammas.v[i]) + fqmul(a0, b0));
      const std::int16_t c1 = static_cast<std::int16_t>(fqmul(a0, b1) + fqmul(a1, b0));
      r.c[2 * i] = static_cast<std::int16_t>(r.c[2 * i] + c0);
      r.c[2 * i + 1] = static_cast<std::int16_t>(r.c[2 * i + 1] + c1);
    }
  }
  portable::reduce(r);
}

void portable::to_montgomery(Poly& f) {
  for (auto& x : f.c) x = fqmul(x, kMont2);
}

void portable::reduce(Poly& f) {
  for (auto& x : f.c) x = barrett_reduce(x);
}

void portable::canonical(Poly& f) {
  for (auto& x : f.c) {
    const std::int16_t r = barrett_reduce(x);
    // r >> 15 is all ones only when r is negative, so q is added just then, without a branch; for
    // example r = -5 becomes 3324.
    x = static_cast<std::int16_t>(r + ((r >> 15) & kQ));
  }
}

void ntt(Poly& f) {
  PELK_PQ_DISPATCH(ntt(f));
  portable::ntt(f);
}

void ntt_inverse(Poly& f) {
  PELK_PQ_DISPATCH(ntt_inverse(f));
  portable::ntt_inverse(f);
}

void inner_product(Poly& r, const PolyVec& a, const PolyVec& b) {
  PELK_PQ_DISPATCH(inner_product(r, a, b));
  portable::inner_product(r, a, b);
}

void to_montgomery(Poly& f) {
  PELK_PQ_DISPATCH(to_montgomery(f));
  portable::to_montgomery(f);
}

void reduce(Poly& f) {
  PELK_PQ_DISPATCH(reduce(f));
  portable::reduce(f);
}

void canonical(Poly& f) {
  PELK_PQ_DISPATCH(canonical(f));
  portable::canonical(f);
}

void add(Poly& r, const Poly& a) {
  // Neither add nor sub reduces, so a caller must keep the sums within int16 and call reduce or
  // canonical afterwards.
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] + a.c[i]);
}

void sub(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] - a.c[i]);
}

}  // namespace pelk::pq::mlkem
