// update::Updates: the managed state of self-update. Start-up registers
// one with the `enabled` flag of the update rule; the flag never changes
// and is read without the lock. `pending` holds the release the last
// check offered and, once downloaded and verified, its package.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.h"
#include "pelk/bytes.h"
#include "update/updater.h"

namespace velquin::update {

// BreakableLock: a mutex around a value that counts as broken once a
// holder has left it by an exception; from then on lock() refuses. Nothing
// mends it.
template <class T>
class BreakableLock {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept
        : owner_(std::exchange(o.owner_, nullptr)),
          held_(std::move(o.held_)),
          exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class BreakableLock;
    Guard(BreakableLock& owner, std::unique_lock<std::mutex> held)
        : owner_(&owner), held_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}
    BreakableLock* owner_;
    std::unique_lock<std::mutex> held_;
    int exceptions_;
  };

  // lock waits for the mutex; nothing when the lock is broken.
  std::optional<Guard> lock() {
    std::unique_lock held(mu_);
    if (broken_) return std::nullopt;
    return Guard(*this, std::move(held));
  }

 private:
  std::mutex mu_;
  bool broken_ = false;  // under mu_
  T value_{};
};

struct PendingUpdate {
  Release release;
  // The package of exactly this release, whole; its signature has passed.
  std::optional<pelk::Bytes> bytes;
};

struct Updates {
  explicit Updates(bool on) : enabled(on) {}
  BreakableLock<std::optional<PendingUpdate>> pending;
  const bool enabled;
};

}  // namespace velquin::update
