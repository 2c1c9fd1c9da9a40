#include "pq/cpu.h"

#include <cstdlib>
#include <cstring>

namespace pelk::pq::cpu {

bool avx2_available() {
#if defined(PELK_PQ_AVX2)
  // __builtin_cpu_supports also checks that the system saves the YMM
  // registers across context switches.
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
  }();
  return ok;
#else
  return false;
#endif
}

namespace detail {

int select_path() {
  const char* force = std::getenv("VELQUIN_PORTABLE");
  const bool portable = force != nullptr && *force != '\0' && std::strcmp(force, "0") != 0;
  const int p = (!portable && avx2_available()) ? 1 : 0;
  int expected = -1;
  // A racing first query settles on the same value; keep whichever landed.
  g_path.compare_exchange_strong(expected, p, std::memory_order_relaxed);
  return g_path.load(std::memory_order_relaxed);
}

}  // namespace detail

bool set_path(Path p) {
  if (p == Path::kAvx2 && !avx2_available()) return false;
  detail::g_path.store(p == Path::kAvx2 ? 1 : 0, std::memory_order_relaxed);
  return true;
}

}  // namespace pelk::pq::cpu
