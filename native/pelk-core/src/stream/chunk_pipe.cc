#include "stream/chunk_pipe.h"

#include <sched.h>
#include <sodium.h>

#include <system_error>

namespace pelk::stream::io {

ChunkReader::~ChunkReader() {
  sodium_memzero(&next_, 1);
}

CoreResult<ChunkReader::Piece> ChunkReader::read(std::uint8_t* buf) {
  std::size_t have = 0;
  if (more_) buf[have++] = next_;
  auto got = read_full(fd_, buf + have, chunk_ + 1 - have);
  if (!got) return fail(got.error());
  const std::size_t len = have + *got;
  more_ = len > chunk_;
  if (!more_) return Piece{len, false};
  next_ = buf[chunk_];
  return Piece{chunk_, true};
}

ChunkPipe::ChunkPipe(const Fd& in, const Fd& out, std::size_t chunk, std::uint8_t* a,
                     std::uint8_t* b, bool wipe)
    : out_(out), reader_(in, chunk), buf_{a, b}, wipe_(wipe) {}

bool ChunkPipe::write_chunk(std::uint64_t i, std::size_t len) {
  std::uint8_t* buf = buf_[i % 2];
  const bool ok = static_cast<bool>(write_all(out_, buf, len));
  if (wipe_) sodium_memzero(buf, len);
  return ok;
}

CoreResult<ChunkPipe::Chunk> ChunkPipe::next() {
  const std::uint64_t i = taken_;
  ChunkReader::Piece p;
  if (thread_.joinable()) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return read_ > i || failed_; });
    if (failed_) {
      lk.unlock();
      (void)stop();
      return fail(err::kFileIo);
    }
    p = piece_[i % 2];
  } else {
    if (failed_) return fail(err::kFileIo);
    if (read_ > i) {
      p = piece_[i % 2];  // read ahead by the thread before it stopped
    } else {
      auto r = reader_.read(buf_[i % 2]);
      if (!r) {
        failed_ = true;
        return fail(r.error());
      }
      p = *r;
      piece_[i % 2] = p;
      read_ = i + 1;
    }
    if (i == 0 && p.more) {
      try {
        thread_ = std::thread(&ChunkPipe::run, this);
      } catch (const std::system_error&) {
        // No thread to be had: the caller does the I/O.
      }
    }
  }
  ++taken_;
  last_taken_ = !p.more;
  return Chunk{buf_[i % 2], p.len, !p.more};
}

CoreResult<void> ChunkPipe::put(std::size_t len) {
  const std::uint64_t i = taken_ - 1;
  if (!thread_.joinable()) {
    if (failed_ || !write_chunk(i, len)) {
      failed_ = true;
      return fail(err::kFileIo);
    }
    ++put_;
    return {};
  }
  bool failed, shared = false;
  {
    std::lock_guard lk(mu_);
    failed = failed_;
    if (!failed) {
      put_len_[i % 2] = len;
      ++put_;
    }
    // Both threads keep landing on one processor when the machine has none
    // to spare; taking turns there only adds switches, so the caller then
    // does the rest alone.
    if (::sched_getcpu() == io_cpu_) ++same_cpu_;
    if (++sampled_ == kSample) {
      shared = same_cpu_ * 4 >= kSample * 3;
      sampled_ = same_cpu_ = 0;
    }
  }
  cv_.notify_all();
  if (failed) {
    (void)stop();
    if (wipe_) sodium_memzero(buf_[i % 2], len);
    return fail(err::kFileIo);
  }
  // Any failure while the thread finishes what it holds shows at the next
  // step, which comes after it.
  if (shared) (void)stop();
  return {};
}

void ChunkPipe::run() {
  for (std::uint64_t j = 0;; ++j) {
    bool more;
    {
      std::lock_guard lk(mu_);
      more = piece_[j % 2].more;
    }
    // Chunk j + 1 is read before chunk j is written. Its buffer held chunk
    // j - 1, written in the round before.
    if (more) {
      auto r = reader_.read(buf_[(j + 1) % 2]);
      {
        std::lock_guard lk(mu_);
        if (r) {
          piece_[(j + 1) % 2] = *r;
          ++read_;
        } else {
          failed_ = true;
        }
      }
      cv_.notify_all();
      if (!r) return;
    }
    std::size_t len;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return put_ > j || abort_; });
      if (put_ <= j) return;
      len = put_len_[j % 2];
    }
    const bool ok = write_chunk(j, len);
    {
      std::lock_guard lk(mu_);
      if (!ok) failed_ = true;
      io_cpu_ = ::sched_getcpu();
    }
    if (!ok) {
      cv_.notify_all();
      return;
    }
    if (!more) return;  // chunk j was the last
  }
}

bool ChunkPipe::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lk(mu_);
      abort_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  return failed_;
}

CoreResult<void> ChunkPipe::finish() {
  if (thread_.joinable()) {
    // After the last chunk is put the thread ends by itself once it is
    // written; anything else is an early stop.
    if (last_taken_ && put_ == taken_) {
      thread_.join();
    } else {
      (void)stop();
    }
  }
  if (failed_) return fail(err::kFileIo);
  return {};
}

CoreErrorCode ChunkPipe::first_failure(CoreErrorCode code) {
  if (stop()) return err::kFileIo;
  // The chunk after the current one is read before the current one is
  // done with. The thread always reads it first; if it did not run, that
  // read is still to be done.
  if (taken_ > 0 && !last_taken_ && read_ == taken_ && !reader_.read(buf_[taken_ % 2])) {
    return err::kFileIo;
  }
  return code;
}

}  // namespace pelk::stream::io
