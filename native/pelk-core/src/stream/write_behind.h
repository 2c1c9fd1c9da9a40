// Writing behind the cipher: the whole-file operations hand each finished
// chunk to a second thread, which copies it into the ".part" file while the
// calling thread reads and seals or opens the next chunk. Writing a fresh
// file costs the kernel about as much time as the cipher itself, so doing
// both on one thread nearly halves the throughput.
//
// One chunk at most is in flight: submit waits until the previous chunk is
// written before taking the next, so the caller's two chunk buffers simply
// alternate and memory stays at two chunks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "pelk/core/error.h"
#include "stream/file_io.h"

namespace pelk::stream::io {

class WriteBehind {
 public:
  // wipe: zero each chunk once it is written (or refused), for plaintext.
  WriteBehind(const Fd& fd, bool wipe) : fd_(fd), wipe_(wipe) {}
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Waits for the chunk in flight; the caller's buffers must outlive this.
  ~WriteBehind() { stop(); }

  // submit takes buf[0, len) once the chunk before it is written; buf stays
  // the writer's until the next submit or finish returns. A failed earlier
  // write is returned instead (19) and buf is not written. last: no chunk
  // follows, so a file of one chunk is written without a second thread.
  CoreResult<void> submit(std::uint8_t* buf, std::size_t len, bool last);

  // finish waits for the chunk in flight; 19 when any write failed.
  CoreResult<void> finish();

 private:
  enum : int { kIdle = 0, kBusy = 1, kStop = 2 };

  void run();
  void write_now(std::uint8_t* buf, std::size_t len);
  void wait_idle();
  void stop();

  const Fd& fd_;
  const bool wipe_;
  std::thread thread_;
  bool inline_ = false;  // no second thread could be started
  // The chunk in flight; written by the caller before slot_ turns kBusy,
  // read by the writer after it sees kBusy.
  std::uint8_t* buf_ = nullptr;
  std::size_t len_ = 0;
  // Set by the writer before slot_ returns to kIdle.
  bool failed_ = false;
  std::atomic<int> slot_{kIdle};
};

}  // namespace pelk::stream::io
