#include "stream/write_behind.h"

#include <sodium.h>

#include <system_error>

namespace pelk::stream::io {

namespace {

constexpr int kSpins = 20000;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// settle spins briefly while slot holds from, before the caller sleeps on
// it. A thread that sleeps between chunks is woken onto its waker's busy
// processor, and the two threads then take turns instead of overlapping.
int settle(const std::atomic<int>& slot, int from) {
  for (int i = 0; i < kSpins; ++i) {
    const int s = slot.load(std::memory_order_acquire);
    if (s != from) return s;
    cpu_relax();
  }
  return slot.load(std::memory_order_acquire);
}

}  // namespace

void WriteBehind::write_now(std::uint8_t* buf, std::size_t len) {
  // After a failure nothing more reaches the file: the operation is over.
  if (!failed_ && !write_all(fd_, buf, len)) failed_ = true;
  if (wipe_) sodium_memzero(buf, len);
}

void WriteBehind::run() {
  for (;;) {
    int s;
    while ((s = settle(slot_, kIdle)) == kIdle) {
      slot_.wait(kIdle, std::memory_order_acquire);
    }
    if (s == kStop) return;
    write_now(buf_, len_);
    slot_.store(kIdle, std::memory_order_release);
    slot_.notify_one();
  }
}

void WriteBehind::wait_idle() {
  while (settle(slot_, kBusy) == kBusy) {
    slot_.wait(kBusy, std::memory_order_acquire);
  }
}

CoreResult<void> WriteBehind::submit(std::uint8_t* buf, std::size_t len, bool last) {
  if (!thread_.joinable() && !inline_ && !last) {
    try {
      thread_ = std::thread(&WriteBehind::run, this);
    } catch (const std::system_error&) {
      inline_ = true;  // no thread to be had: write on the caller's thread
    }
  }
  if (!thread_.joinable()) {
    write_now(buf, len);
    if (failed_) return fail(err::kFileIo);
    return {};
  }
  wait_idle();
  if (failed_) {
    if (wipe_) sodium_memzero(buf, len);
    return fail(err::kFileIo);
  }
  buf_ = buf;
  len_ = len;
  slot_.store(kBusy, std::memory_order_release);
  slot_.notify_one();
  return {};
}

CoreResult<void> WriteBehind::finish() {
  stop();
  if (failed_) return fail(err::kFileIo);
  return {};
}

void WriteBehind::stop() {
  if (!thread_.joinable()) return;
  wait_idle();
  slot_.store(kStop, std::memory_order_release);
  slot_.notify_one();
  thread_.join();
}

}  // namespace pelk::stream::io
