// update::Updates: the managed state of self-update. Start-up registers
// one with the `enabled` flag of the update rule; the flag never changes
// and is read without the lock. The pending release slot belongs to the
// self-update module and lives behind `mu`.
#pragma once

#include <mutex>

namespace velquin::update {

struct Updates {
  explicit Updates(bool on) : enabled(on) {}
  std::mutex mu;
  const bool enabled;
};

}  // namespace velquin::update
