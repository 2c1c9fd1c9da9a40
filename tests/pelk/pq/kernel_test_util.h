// A small deterministic generator for the kernel comparisons: the same
// inputs on every run, so a failure names a trial that can be replayed.
#pragma once

#include <cstdint>

namespace pelk::pq::test {

// Rng: SplitMix64.
class Rng {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // range: uniform enough in [lo, hi] for test inputs.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::uint64_t state_ = 1;
};

}  // namespace pelk::pq::test
