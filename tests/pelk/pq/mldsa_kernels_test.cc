// The ML-DSA AVX2 kernels against the portable ones on random and
// exhaustive inputs within each kernel's bounds (same words, or the same
// values modulo q where the contract says so), and the constant-time
// SampleInBall against the direct one.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "kernel_test_util.h"
#include "pq/cpu.h"
#include "pq/mldsa_kernels.h"

namespace pelk::pq::mldsa {
namespace {

using test::Rng;

std::array<std::int32_t, kN> words(const Poly& p) {
  std::array<std::int32_t, kN> w;
  std::memcpy(w.data(), p.c, sizeof p.c);
  return w;
}

// Both SampleInBall forms give the same challenge; it has tau coefficients
// of +-1 and the rest 0.
TEST(MlDsaSampleInBall, ConstantTimeFormMatchesTheDirectOne) {
  Rng rng;
  for (int trial = 0; trial < 500; ++trial) {
    std::array<std::uint8_t, kCTildeBytes> c_tilde;
    for (auto& b : c_tilde) b = static_cast<std::uint8_t>(rng.next());
    Poly a, b;
    sample_in_ball(a, c_tilde.data());
    sample_in_ball_vartime(b, c_tilde.data());
    ASSERT_EQ(words(a), words(b)) << "trial " << trial;
    int weight = 0;
    for (const std::int32_t c : a.c) {
      ASSERT_TRUE(c == 0 || c == 1 || c == -1);
      weight += c != 0;
    }
    ASSERT_EQ(weight, kTau);
  }
}

#if defined(PELK_PQ_AVX2)

Poly random_poly(Rng& rng, std::int64_t lo, std::int64_t hi) {
  Poly p;
  for (auto& c : p.c) c = static_cast<std::int32_t>(rng.range(lo, hi));
  return p;
}

class MlDsaKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cpu::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  Rng rng_;
};

// Unary kernels in place, each with the input range it is specified for.
struct InPlace {
  const char* name;
  void (*portable)(Poly&);
  void (*avx2)(Poly&);
  std::int64_t lo, hi;
};

constexpr std::int64_t kMax = (std::int64_t{1} << 31) - (1 << 22) - 1;  // reduce32's limit

const InPlace kInPlace[] = {
    {"ntt", portable::ntt, avx2::ntt, -(kQ - 1), kQ - 1},
    {"ntt_inverse", portable::ntt_inverse, avx2::ntt_inverse, -(kQ - 1), kQ - 1},
    {"reduce", portable::reduce, avx2::reduce, -kMax, kMax},
    {"caddq", portable::caddq, avx2::caddq, -(kQ - 1), kQ - 1},
    {"freeze", portable::freeze, avx2::freeze, -kMax, kMax},
};

TEST_F(MlDsaKernels, InPlaceKernelsGiveTheSameWords) {
  for (const InPlace& k : kInPlace) {
    for (int trial = 0; trial < 100; ++trial) {
      Poly a = random_poly(rng_, k.lo, k.hi);
      if (trial == 0) std::fill(std::begin(a.c), std::end(a.c), static_cast<std::int32_t>(k.hi));
      if (trial == 1) std::fill(std::begin(a.c), std::end(a.c), static_cast<std::int32_t>(k.lo));
      Poly b = a;
      k.portable(a);
      k.avx2(b);
      ASSERT_EQ(words(a), words(b)) << k.name << " trial " << trial;
    }
  }
}

// Products of NTT outputs (below 9q) by values below q, as signing and
// verification make them.
TEST_F(MlDsaKernels, ProductsAgree) {
  for (int trial = 0; trial < 100; ++trial) {
    constexpr std::int64_t big = 9 * std::int64_t{kQ} - 1;
    Poly a = random_poly(rng_, -big, big), b = random_poly(rng_, -(kQ - 1), kQ - 1);
    if (trial == 0) {
      std::fill(std::begin(a.c), std::end(a.c), static_cast<std::int32_t>(big));
      std::fill(std::begin(b.c), std::end(b.c), -(kQ - 1));
    }
    Poly r1, r2;
    portable::multiply_ntt(r1, a, b);
    avx2::multiply_ntt(r2, a, b);
    ASSERT_EQ(words(r1), words(r2)) << "multiply_ntt trial " << trial;

    Matrix m;
    PolyVecL v;
    for (auto& row : m.row)
      for (auto& entry : row.v)
        for (auto& c : entry.c) c = static_cast<std::int32_t>(rng_.range(-(kQ - 1), kQ - 1));
    for (auto& p : v.v) p = random_poly(rng_, -big, big);
    PolyVecK w1, w2;
    portable::matrix_vector(w1, m, v);
    avx2::matrix_vector(w2, m, v);
    for (int i = 0; i < kK; ++i) {
      portable::freeze(w1.v[i]);
      for (const std::int32_t c : w2.v[i].c) ASSERT_LT(std::abs(c), kQ) << "bound";
      portable::freeze(w2.v[i]);
      ASSERT_EQ(words(w1.v[i]), words(w2.v[i])) << "matrix_vector trial " << trial;
    }
  }
}

// Rounding over every element of Z_q.
TEST_F(MlDsaKernels, RoundingAgreesOnAllOfZq) {
  for (std::int32_t base = 0; base < kQ; base += kN) {
    // r runs through Z_q; near is r moved by up to gamma2 either way, whose
    // high bits are r's or a neighbour's, so hints come out both ways.
    Poly r, near, h;
    for (int i = 0; i < kN; ++i) {
      r.c[i] = (base + i) % kQ;
      near.c[i] = static_cast<std::int32_t>((r.c[i] + kQ + rng_.range(-kGamma2, kGamma2)) % kQ);
      h.c[i] = static_cast<std::int32_t>(rng_.next() & 1);
    }
    Poly a1, a0, b1, b0;
    portable::decompose(a1, a0, r);
    avx2::decompose(b1, b0, r);
    ASSERT_EQ(words(a1), words(b1)) << "decompose high at " << base;
    ASSERT_EQ(words(a0), words(b0)) << "decompose low at " << base;
    portable::power2round(a1, a0, r);
    avx2::power2round(b1, b0, r);
    ASSERT_EQ(words(a1), words(b1)) << "power2round high at " << base;
    ASSERT_EQ(words(a0), words(b0)) << "power2round low at " << base;

    Poly high, low, h1, h2;
    portable::decompose(high, low, near);
    ASSERT_EQ(portable::make_hint(h1, high, r), avx2::make_hint(h2, high, r)) << base;
    ASSERT_EQ(words(h1), words(h2)) << "make_hint at " << base;
    portable::use_hint_vartime(a1, h, r);
    avx2::use_hint_vartime(b1, h, r);
    ASSERT_EQ(words(a1), words(b1)) << "use_hint at " << base;
  }
}

// The norm test at and around each bound, for every representative range.
TEST_F(MlDsaKernels, NormTestAgreesAtTheBounds) {
  for (const std::int32_t bound : {kGamma1 - kBeta, kGamma2 - kBeta, kGamma2}) {
    for (const std::int32_t offset : {-1, 0, 1}) {
      for (const std::int32_t shift : {0, kQ, -kQ, 2 * kQ}) {
        for (const std::int32_t sign : {1, -1}) {
          Poly a = random_poly(rng_, -(bound - 1), bound - 1);
          a.c[rng_.range(0, kN - 1)] = sign * (bound + offset) + shift;
          ASSERT_EQ(portable::norm_at_least(a, bound), avx2::norm_at_least(a, bound))
              << bound << " " << offset << " " << shift << " " << sign;
        }
      }
    }
  }
}

// The rejection loops from random bytes, mostly rejected bytes and mostly
// kept bytes, from several starting counts.
struct Rejection {
  const char* name;
  std::size_t unit;  // bytes per step of the AVX2 loop
  int (*portable)(std::int32_t*, int, const std::uint8_t*, std::size_t);
  int (*avx2)(std::int32_t*, int, const std::uint8_t*, std::size_t);
};

const Rejection kRejections[] = {
    {"rej_uniform", 24, portable::rej_uniform, avx2::rej_uniform},
    {"rej_eta", 8, portable::rej_eta, avx2::rej_eta},
};

TEST_F(MlDsaKernels, RejectionLoopsKeepTheSameCoefficients) {
  for (const Rejection& r : kRejections) {
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<std::uint8_t> buf(r.unit * 35);
      for (auto& b : buf) b = static_cast<std::uint8_t>(rng_.next());
      if (trial % 3 == 1)
        for (std::size_t i = 0; i < buf.size(); i += 1 + trial % 4) buf[i] = 0xFF;
      if (trial % 3 == 2)
        for (std::size_t i = 0; i < buf.size(); i += 1 + trial % 5) buf[i] = 0x00;
      const int start = trial % 2 == 0 ? 0 : static_cast<int>(rng_.range(0, kN));
      std::array<std::int32_t, kN + kRejSlack> o1{}, o2{};
      const int n1 = r.portable(o1.data(), start, buf.data(), buf.size());
      const int n2 = r.avx2(o2.data(), start, buf.data(), buf.size());
      ASSERT_EQ(n1, n2) << r.name << " trial " << trial;
      for (int i = start; i < n1; ++i) ASSERT_EQ(o1[i], o2[i]) << r.name << " trial " << trial;
    }
  }
}

TEST_F(MlDsaKernels, PackingAgrees) {
  for (int trial = 0; trial < 100; ++trial) {
    std::vector<std::uint8_t> in(kZPolyBytes);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng_.next());
    if (trial == 0) std::fill(in.begin(), in.end(), 0xFF);
    Poly a, b;
    portable::unpack_z(a, in.data());
    avx2::unpack_z(b, in.data());
    ASSERT_EQ(words(a), words(b)) << "unpack_z trial " << trial;

    const Poly w1 = random_poly(rng_, 0, 15);
    std::array<std::uint8_t, kW1PolyBytes> p1, p2;
    portable::pack_w1(p1.data(), w1);
    avx2::pack_w1(p2.data(), w1);
    ASSERT_EQ(p1, p2) << "pack_w1 trial " << trial;
  }
}

#endif

}  // namespace
}  // namespace pelk::pq::mldsa
