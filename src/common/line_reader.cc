/*
 * Reads a descriptor into one growing malloc'd buffer and hands out lines as views into it. fill
 * moves the bytes not yet handed out to the front, makes sure at least kRead bytes are free, then
 * reads once. next searches for a newline only past the bytes already searched (scanned_) and
 * calls fill when it finds none. A returned view points into the buffer, so the following call may
 * move or overwrite it.
 */
#include "common/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velquin {
namespace {

// Minimum free room before each read, and the smallest growth step.
constexpr std::size_t kRead = std::size_t{1} << 20;

}  // namespace

void LineReader::Free::operator()(char* p) const {
  std::free(p);
}

bool LineReader::fill() {
  if (done_) return false;
  if (start_ > 0) {
    // Keep only what has not been handed out, at the front.
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (cap_ - end_ < kRead) {
    // realloc moves large blocks by remapping pages, not by copying them.
    const std::size_t cap = std::max(cap_ * 2, end_ + kRead);
    char* grown = static_cast<char*>(std::realloc(buf_.get(), cap));
    if (grown == nullptr) throw std::bad_alloc();
    (void)buf_.release();
    buf_.reset(grown);
    cap_ = cap;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.get() + end_, cap_ - end_);
    // Only EINTR is retried; end of input or any other error sets done_, so later fills return
    // false without reading.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    const char* from = buf_.get() + start_;
    const std::size_t held = end_ - start_;
    if (const void* nl =
            held > scanned_ ? std::memchr(from + scanned_, '\n', held - scanned_) : nullptr) {
      const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
      line = std::string_view(from, len);
      start_ += len + 1;
      scanned_ = 0;
      return true;
    }
    // scanned_ counts from start_, so it stays right after fill moves the bytes to the front, and
    // only new bytes are searched.
    scanned_ = held;
    if (!fill()) {
      // Nothing after the last newline: the input is over.
      if (end_ == start_) return false;
      line = std::string_view(buf_.get() + start_, end_ - start_);  // no final "\n"
      start_ = end_;
      scanned_ = 0;
      return true;
    }
  }
}

}  // namespace velquin
