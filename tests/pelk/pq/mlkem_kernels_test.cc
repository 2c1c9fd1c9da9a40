// The ML-KEM AVX2 kernels against the portable ones on random and
// exhaustive inputs within each kernel's bounds: the transforms, reductions,
// sampling and encodings must give the same words, the products the same
// values modulo q.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "kernel_test_util.h"
#include "pq/cpu.h"
#include "pq/mlkem_kernels.h"

namespace pelk::pq::mlkem {
namespace {

using test::Rng;

#if defined(PELK_PQ_AVX2)

class MlKemKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cpu::avx2_available()) GTEST_SKIP() << "no AVX2 on this processor";
  }
  Rng rng_;
};

// random_poly: coefficients uniform in [lo, hi].
Poly random_poly(Rng& rng, int lo, int hi) {
  Poly p;
  for (auto& c : p.c) c = static_cast<std::int16_t>(rng.range(lo, hi));
  return p;
}

std::array<std::int16_t, kN> words(const Poly& p) {
  std::array<std::int16_t, kN> w;
  std::memcpy(w.data(), p.c, sizeof p.c);
  return w;
}

std::array<std::int16_t, kN> mod_q(Poly p) {
  portable::canonical(p);
  return words(p);
}

// Unary kernels in place, each with the input range it is specified for.
struct InPlace {
  const char* name;
  void (*portable)(Poly&);
  void (*avx2)(Poly&);
  int lo, hi;
};

const InPlace kInPlace[] = {
    {"ntt", portable::ntt, avx2::ntt, -(kQ - 1), kQ - 1},
    {"ntt_inverse", portable::ntt_inverse, avx2::ntt_inverse, -(kQ - 1), kQ - 1},
    {"to_montgomery", portable::to_montgomery, avx2::to_montgomery, -32768, 32767},
    {"reduce", portable::reduce, avx2::reduce, -32768, 32767},
    {"canonical", portable::canonical, avx2::canonical, -32768, 32767},
};

TEST_F(MlKemKernels, InPlaceKernelsGiveTheSameWords) {
  for (const InPlace& k : kInPlace) {
    for (int trial = 0; trial < 200; ++trial) {
      Poly a = random_poly(rng_, k.lo, k.hi);
      if (trial == 0) std::fill(std::begin(a.c), std::end(a.c), static_cast<std::int16_t>(k.hi));
      if (trial == 1) std::fill(std::begin(a.c), std::end(a.c), static_cast<std::int16_t>(k.lo));
      Poly b = a;
      k.portable(a);
      k.avx2(b);
      ASSERT_EQ(words(a), words(b)) << k.name << " trial " << trial;
    }
  }
}

TEST_F(MlKemKernels, InnerProductAgreesModQ) {
  for (int trial = 0; trial < 200; ++trial) {
    PolyVec a, b;
    const int edge = trial < 2 ? kQ - 1 : -1;  // all extremes first
    for (int j = 0; j < kK; ++j) {
      a.v[j] = random_poly(rng_, -(kQ - 1), kQ - 1);
      b.v[j] = random_poly(rng_, -(kQ - 1), kQ - 1);
      if (edge > 0) {
        std::fill(std::begin(a.v[j].c), std::end(a.v[j].c), static_cast<std::int16_t>(edge));
        std::fill(std::begin(b.v[j].c), std::end(b.v[j].c),
                  static_cast<std::int16_t>(trial == 0 ? edge : -edge));
      }
    }
    Poly r1, r2;
    portable::inner_product(r1, a, b);
    avx2::inner_product(r2, a, b);
    for (int i = 0; i < kN; ++i) ASSERT_LT(std::abs(r2.c[i]), kQ) << "bound, trial " << trial;
    ASSERT_EQ(mod_q(r1), mod_q(r2)) << "trial " << trial;
  }
}

// Rejection sampling from random bytes, from bytes that are mostly rejected
// (0xFF) and from bytes that are all accepted (0x00), starting from several
// counts, so that the 256th coefficient lands at every place in a chunk.
TEST_F(MlKemKernels, RejUniformKeepsTheSameCandidates) {
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<std::uint8_t> buf(504);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng_.next());
    if (trial % 3 == 1)
      for (std::size_t i = 0; i < buf.size(); i += 1 + trial % 5) buf[i] = 0xFF;
    if (trial % 3 == 2)
      for (std::size_t i = 0; i < buf.size(); i += 2 + trial % 7) buf[i] = 0x00;
    const int start = trial % 2 == 0 ? 0 : static_cast<int>(rng_.range(0, kN));
    std::array<std::int16_t, kN + kRejSlack> o1{}, o2{};
    const int n1 = portable::rej_uniform(o1.data(), start, buf.data(), buf.size());
    const int n2 = avx2::rej_uniform(o2.data(), start, buf.data(), buf.size());
    ASSERT_EQ(n1, n2) << "trial " << trial;
    for (int i = start; i < n1; ++i) ASSERT_EQ(o1[i], o2[i]) << "trial " << trial << " at " << i;
  }
}

TEST_F(MlKemKernels, Cbd2GivesTheSameCoefficients) {
  for (int trial = 0; trial < 200; ++trial) {
    std::array<std::uint8_t, 128> buf;
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng_.next());
    if (trial == 0) buf.fill(0xFF);
    Poly a, b;
    portable::cbd2(a, buf.data());
    avx2::cbd2(b, buf.data());
    ASSERT_EQ(words(a), words(b)) << "trial " << trial;
  }
}

// Encoders from canonical coefficients: every value of [0, q) in turn, then
// random ones.
struct Encoder {
  const char* name;
  std::size_t bytes;
  void (*portable)(std::uint8_t*, const Poly&);
  void (*avx2)(std::uint8_t*, const Poly&);
};

const Encoder kEncoders[] = {
    {"byte_encode12", kPolyBytes, portable::byte_encode12, avx2::byte_encode12},
    {"compress_encode1", 32, portable::compress_encode1, avx2::compress_encode1},
    {"compress_encode4", 128, portable::compress_encode4, avx2::compress_encode4},
    {"compress_encode10", 320, portable::compress_encode10, avx2::compress_encode10},
};

TEST_F(MlKemKernels, EncodersWriteTheSameBytes) {
  for (const Encoder& e : kEncoders) {
    for (int trial = 0; trial < 64; ++trial) {
      Poly p = random_poly(rng_, 0, kQ - 1);
      if (trial < 14)  // 14 x 256 covers all of [0, q)
        for (int i = 0; i < kN; ++i) p.c[i] = static_cast<std::int16_t>((trial * kN + i) % kQ);
      std::vector<std::uint8_t> b1(e.bytes), b2(e.bytes);
      e.portable(b1.data(), p);
      e.avx2(b2.data(), p);
      ASSERT_EQ(b1, b2) << e.name << " trial " << trial;
    }
  }
}

struct Decoder {
  const char* name;
  std::size_t bytes;
  void (*portable)(Poly&, const std::uint8_t*);
  void (*avx2)(Poly&, const std::uint8_t*);
};

const Decoder kDecoders[] = {
    {"byte_decode12", kPolyBytes, portable::byte_decode12, avx2::byte_decode12},
    {"decode_decompress1", 32, portable::decode_decompress1, avx2::decode_decompress1},
    {"decode_decompress4", 128, portable::decode_decompress4, avx2::decode_decompress4},
    {"decode_decompress10", 320, portable::decode_decompress10, avx2::decode_decompress10},
};

// Decoders from any bytes (12-bit values of q and above included); the
// input sits at the very end of its buffer, so a read past it would show
// under the address sanitizer.
TEST_F(MlKemKernels, DecodersGiveTheSameCoefficients) {
  for (const Decoder& d : kDecoders) {
    for (int trial = 0; trial < 64; ++trial) {
      std::vector<std::uint8_t> in(d.bytes);
      for (auto& b : in) b = static_cast<std::uint8_t>(rng_.next());
      if (trial == 0) std::fill(in.begin(), in.end(), 0xFF);
      Poly a, b;
      d.portable(a, in.data());
      d.avx2(b, in.data());
      ASSERT_EQ(words(a), words(b)) << d.name << " trial " << trial;
    }
  }
}

#else

TEST(MlKemKernels, PortableBuildHasNoKernelsToCompare) {
  GTEST_SKIP();
}

#endif

}  // namespace
}  // namespace pelk::pq::mlkem
