// FifoRescue: opening a FIFO for writing waits until a reader comes. A
// test that plants one where a writer must not wait keeps a FifoRescue: if
// the test is still running after a long deadline, the rescue becomes the
// reader, so a writer that does wait is let go and the test fails on its
// checks instead of hanging. The read end stays open until the rescue ends,
// so the late writer gets no SIGPIPE.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace velquin::test {

class FifoRescue {
 public:
  explicit FifoRescue(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
      fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    });
  }
  ~FifoRescue() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FifoRescue(const FifoRescue&) = delete;
  FifoRescue& operator=(const FifoRescue&) = delete;

 private:
  std::filesystem::path fifo_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace velquin::test
