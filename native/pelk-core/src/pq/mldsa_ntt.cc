// ML-DSA number-theoretic transform over Z_8380417 (FIPS 204, section 7.5):
// the portable kernels, and the operations that choose between them and
// the AVX2 ones.
#include "pq/cpu.h"
#include "pq/mldsa_kernels.h"
#include "pq/mldsa_tables.h"

namespace pelk::pq::mldsa {

// FIPS 204, Algorithm 41 (NTT).
void portable::ntt(Poly& w) {
  int m = 0;
  for (int len = 128; len >= 1; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t z = kZetas.v[++m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = montgomery_reduce(z * w.c[j + len]);
        w.c[j + len] = w.c[j] - t;
        w.c[j] = w.c[j] + t;
      }
    }
  }
}

// FIPS 204, Algorithm 42 (NTT^-1). The sums grow to below 256 q, which
// still fits 32 bits; the final factor brings everything below q.
void portable::ntt_inverse(Poly& w) {
  int m = 256;
  for (int len = 1; len < kN; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t z = -kZetas.v[--m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = w.c[j];
        w.c[j] = t + w.c[j + len];
        w.c[j + len] = montgomery_reduce(z * (t - w.c[j + len]));
      }
    }
  }
  for (auto& x : w.c) x = montgomery_reduce(static_cast<std::int64_t>(kInvScale) * x);
}

// FIPS 204, Algorithm 45 (MultiplyNTT).
void portable::multiply_ntt(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i)
    r.c[i] = montgomery_reduce(static_cast<std::int64_t>(a.c[i]) * b.c[i]);
}

// FIPS 204, Algorithm 48 (MatrixVectorNTT): each product is below q, the
// five of a row below 5q.
void portable::matrix_vector(PolyVecK& w, const Matrix& a, const PolyVecL& v_hat) {
  for (int i = 0; i < kK; ++i) {
    for (int n = 0; n < kN; ++n) {
      std::int32_t sum = 0;
      for (int j = 0; j < kL; ++j)
        sum += montgomery_reduce(static_cast<std::int64_t>(a.row[i].v[j].c[n]) * v_hat.v[j].c[n]);
      w.v[i].c[n] = sum;
    }
  }
}

void portable::reduce(Poly& a) {
  for (auto& x : a.c) x = reduce32(x);
}

void portable::caddq(Poly& a) {
  for (auto& x : a.c) x = mldsa::caddq(x);
}

void portable::freeze(Poly& a) {
  for (auto& x : a.c) x = mldsa::freeze(x);
}

void ntt(Poly& w) {
  PELK_PQ_DISPATCH(ntt(w));
  portable::ntt(w);
}

void ntt_inverse(Poly& w) {
  PELK_PQ_DISPATCH(ntt_inverse(w));
  portable::ntt_inverse(w);
}

void multiply_ntt(Poly& r, const Poly& a, const Poly& b) {
  PELK_PQ_DISPATCH(multiply_ntt(r, a, b));
  portable::multiply_ntt(r, a, b);
}

void matrix_vector(PolyVecK& w, const Matrix& a, const PolyVecL& v_hat) {
  PELK_PQ_DISPATCH(matrix_vector(w, a, v_hat));
  portable::matrix_vector(w, a, v_hat);
}

void reduce(Poly& a) {
  PELK_PQ_DISPATCH(reduce(a));
  portable::reduce(a);
}

void caddq(Poly& a) {
  PELK_PQ_DISPATCH(caddq(a));
  portable::caddq(a);
}

void freeze(Poly& a) {
  PELK_PQ_DISPATCH(freeze(a));
  portable::freeze(a);
}

void add(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] += a.c[i];
}

void sub(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] -= a.c[i];
}

void shift_left_d(Poly& a) {
  for (auto& x : a.c) x *= (1 << kD);
}

void center(Poly& a) {
  for (auto& x : a.c) {
    const std::int32_t f = mldsa::freeze(x);
    x = f - ((((kQ - 1) / 2) - f) >> 31 & kQ);
  }
}

}  // namespace pelk::pq::mldsa
