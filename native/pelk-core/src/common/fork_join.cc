#include "common/fork_join.h"

#include <sched.h>

#include <algorithm>

namespace pelk::detail {

unsigned processors() {
  unsigned n = std::thread::hardware_concurrency();
#ifdef __linux__
  // hardware_concurrency counts the machine's processors, not the ones this
  // process is allowed: under taskset -c 0 it still says 8.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0 && (n == 0 || static_cast<unsigned>(allowed) < n)) {
      n = static_cast<unsigned>(allowed);
    }
  }
#endif
  return std::max(n, 1u);
}

unsigned worker_count(std::size_t pieces, unsigned max_workers) {
  std::size_t n = std::min<std::size_t>(pieces, processors());
  if (max_workers != 0) n = std::min<std::size_t>(n, max_workers);
  return static_cast<unsigned>(std::max<std::size_t>(n, 1));
}

}  // namespace pelk::detail
