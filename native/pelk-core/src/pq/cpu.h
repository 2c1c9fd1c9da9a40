// Which code the post-quantum arithmetic runs: the AVX2 kernels (files
// ending in _avx2.cc, built only for x86-64) when the processor has AVX2 and
// BMI2, or the portable C++ everywhere else. Both give the same bytes; the
// portable code stays the reference and is tested on every machine.
//
// VELQUIN_PORTABLE=1 in the environment forces the portable path for the
// life of the process (read once, at the first operation), so that one
// machine can test both; the build setting VELQUIN_PORTABLE leaves the
// kernels out altogether.
#pragma once

#include <atomic>

namespace pelk::pq::cpu {

enum class Path { kPortable, kAvx2 };

namespace detail {
// -1 until the first query, then 0 (portable) or 1 (AVX2).
inline std::atomic<int> g_path{-1};
int select_path();
}  // namespace detail

// avx2 reports whether the AVX2 kernels are in use. One relaxed load once
// settled, cheap enough to ask per polynomial operation.
inline bool avx2() {
  int p = detail::g_path.load(std::memory_order_relaxed);
  if (p < 0) p = detail::select_path();
  return p == 1;
}

inline Path path() {
  return avx2() ? Path::kAvx2 : Path::kPortable;
}

// avx2_available: this build carries the kernels and the processor runs them,
// whatever the environment says.
bool avx2_available();

// set_path switches paths for a benchmark or test that compares them; false
// (nothing changed) when kAvx2 is asked for and not available. Only between
// operations: an operation must not see the path change under it.
bool set_path(Path p);

}  // namespace pelk::pq::cpu

// PELK_PQ_DISPATCH(f(args)); at the top of an operation returns avx2::f(args)
// when the AVX2 path is active, and does nothing in a build without it.
#if defined(PELK_PQ_AVX2)
#define PELK_PQ_DISPATCH(call) \
  if (::pelk::pq::cpu::avx2()) return avx2::call
#else
#define PELK_PQ_DISPATCH(call) (void)0
#endif
