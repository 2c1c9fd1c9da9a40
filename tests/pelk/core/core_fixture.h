// A Core over a FixedRandom whose draws the test chooses and can count.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "pelk/core/core.h"
#include "pelk/random.h"

namespace pelk::core::test {

// counting_bytes: n bytes start, start + 1, ... (mod 256).
inline Bytes counting_bytes(std::size_t n, std::uint8_t start) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

inline std::array<std::uint8_t, 32> seed32(std::uint8_t v) {
  std::array<std::uint8_t, 32> s;
  s.fill(v);
  return s;
}

// FixedCore owns a Core that draws from the given bytes.
struct FixedCore {
  explicit FixedCore(Bytes draws = counting_bytes(4096, 1)) {
    auto rnd = std::make_unique<FixedRandom>(std::move(draws));
    random = rnd.get();
    core = std::make_unique<Core>(std::move(rnd));
  }
  Core& operator*() { return *core; }
  Core* operator->() { return core.get(); }
  std::size_t drawn() const { return random->consumed(); }

  std::unique_ptr<Core> core;
  FixedRandom* random = nullptr;
};

// expect_code checks that r failed with code.
template <class R>
void expect_code(const R& r, CoreErrorCode code) {
  ASSERT_FALSE(r.has_value()) << "expected code " << code;
  EXPECT_EQ(r.error(), code);
}

}  // namespace pelk::core::test
