// The exhaustive ML-DSA field-operation test of C2SP/CCTV. The scalar
// rounding it checks is the same on both code paths (the kernel test
// compares the AVX2 rounding with it), so it runs once.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "pelk/hex.h"
#include "pelk/pq/keccak.h"
#include "pq/mldsa_internal.h"

namespace pelk::pq {
namespace {

// The exhaustive field-operation test of C2SP/CCTV: twelve decimal lines per
// element of Z_q, hashed with SHAKE128.
TEST(MlDsa65, AccumulatedFieldOperations) {
  using namespace mldsa;
  constexpr std::int32_t kG88 = (kQ - 1) / 88, kG32 = (kQ - 1) / 32;
  Shake128 acc;
  std::string buf;
  buf.reserve(1 << 20);
  auto put = [&](std::int64_t v) {
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf.append(tmp, res.ptr);
    buf.push_back('\n');
  };
  Poly centred;
  for (std::int32_t base = 0; base < kQ; base += kN) {
    for (int i = 0; i < kN; ++i) centred.c[i] = base + i;
    center(centred);
    for (int i = 0; i < kN && base + i < kQ; ++i) {
      const std::int32_t r = base + i;
      std::int32_t r1, r0;
      put(centred.c[i]);
      put(std::abs(centred.c[i]));
      power2round(r, r1, r0);
      put(r1);
      put(freeze(r0));
      decompose<kG88>(r, r1, r0);
      put(r1);
      put(use_hint_vartime<kG88>(1, r));
      put(r0);
      put(std::abs(r0));
      decompose<kG32>(r, r1, r0);
      put(r1);
      put(use_hint_vartime<kG32>(1, r));
      put(r0);
      put(std::abs(r0));
    }
    if (buf.size() > (1 << 19)) {
      acc.absorb(as_bytes(buf));
      buf.clear();
    }
  }
  acc.absorb(as_bytes(buf));
  Bytes out(32);
  acc.squeeze(out);
  EXPECT_EQ(hex_lower(out), "f930663417278156ab05d940294a77210a809c924d8ab63ec72f4526247602c7");
}

}  // namespace
}  // namespace pelk::pq
