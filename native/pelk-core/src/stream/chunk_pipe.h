// The chunk loop of the whole-file operations, spread over the processors.
//
// Every chunk but the last is a full chunk at a fixed place in both files,
// so the chunks known to be followed by more data when an operation starts
// are independent pieces of work: workers take batches of them in file
// order, read each batch with one positioned call, seal or open it in place
// and write it with one positioned call. No chunk waits for another and no
// thread wakes another per chunk. What follows those chunks (the one that
// was last at the start, and whatever the input has grown by since) is done
// afterwards in file order by the caller, which decides the last-chunk flag
// exactly as a single reader would.
//
// Failures are ranked by the place a single thread reading one chunk ahead
// would meet them: reading chunk i + 1, then opening chunk i, then writing
// it. The first in that order is the one reported, so the answer does not
// depend on which worker got there first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

#include "pelk/core/error.h"
#include "stream/file_io.h"

namespace pelk::stream::io {

// Steps in a single reader's order. For chunk i: the check that it holds
// at least a tag (decryption), reading chunk i + 1, opening chunk i, writing
// it. Reading chunk 0 comes first of all.
constexpr std::int64_t short_step(std::uint64_t i) {
  return 4 * static_cast<std::int64_t>(i);
}
constexpr std::int64_t read_step(std::uint64_t i) {
  return 4 * static_cast<std::int64_t>(i) - 3;
}
constexpr std::int64_t open_step(std::uint64_t i) {
  return 4 * static_cast<std::int64_t>(i) + 2;
}
constexpr std::int64_t write_step(std::uint64_t i) {
  return 4 * static_cast<std::int64_t>(i) + 3;
}

// FirstFailure keeps the failure met at the earliest step. Any thread.
class FirstFailure {
 public:
  void note(std::int64_t step, CoreErrorCode code);
  // matters: whether work at step could still change the answer.
  bool matters(std::int64_t step) const { return step < step_.load(std::memory_order_acquire); }
  bool failed() const { return step_.load(std::memory_order_acquire) != kNone; }
  CoreErrorCode code() const;

 private:
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::atomic<std::int64_t> step_{kNone};
  mutable std::mutex mu_;
  CoreErrorCode code_ = 0;  // guarded by mu_
};

// Progress of a positioned transfer: the bytes moved before it stopped,
// and whether it stopped on an error (rather than at the end of the file).
struct Progress {
  std::size_t done = 0;
  bool failed = false;
};

// Strided: count pieces of piece bytes, each at base + k * stride.
struct Strided {
  std::uint8_t* base;
  std::size_t piece;
  std::size_t stride;
  std::size_t count;
  std::size_t total() const { return piece * count; }
};

// read_at fills the pieces from the file at offset, retrying interrupted
// and partial reads; done < total only at the end of the file or on error.
Progress read_at(const Fd& fd, std::uint64_t offset, const Strided& s);
// write_at writes the pieces to the file at offset; done < total only on
// error (a write that accepts nothing included).
Progress write_at(const Fd& fd, std::uint64_t offset, const Strided& s);

// ChunkReader reads a file chunk by chunk from a given offset, together with
// the one byte that follows each chunk, so whether another chunk follows is
// known at once, without a third buffer. That byte starts the next chunk. A
// short count means end of file, as with read_full.
class ChunkReader {
 public:
  struct Piece {
    std::size_t len;
    bool more;  // another chunk follows: this one is not the last
  };

  ChunkReader(const Fd& fd, std::size_t chunk, std::uint64_t offset)
      : fd_(fd), chunk_(chunk), offset_(offset) {}
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader();

  // read fills buf (room for chunk + 1 bytes) with the next chunk.
  CoreResult<Piece> read(std::uint8_t* buf);

 private:
  const Fd& fd_;
  const std::size_t chunk_;
  std::uint64_t offset_;  // of the first byte not yet read
  bool more_ = false;
  std::uint8_t next_ = 0;
};

// Where full chunk i lies: at in_base + i * in_size in the input (in_size
// bytes) and at out_base + i * out_size in the output (out_size bytes).
struct ChunkLayout {
  std::uint64_t in_base;
  std::size_t in_size;
  std::uint64_t out_base;
  std::size_t out_size;
};

// Transform turns chunk index's in_size bytes at slot into its out_size
// bytes in place; false when the chunk does not open. Called from several
// threads at once.
using Transform = std::function<bool(std::uint64_t index, std::uint8_t* slot)>;

// transform_full_chunks does chunks [0, chunks), every one full and not the
// last, on as many workers as there are processors and batches. A short
// read (the input shrank) fails with 19 like any other read. With wipe, the
// output (plaintext) is wiped once written. Failures go to failure; work
// that can no longer change the answer is skipped.
void transform_full_chunks(const Fd& in, const Fd& out, const ChunkLayout& layout,
                           std::uint64_t chunks, bool wipe, const Transform& transform,
                           FirstFailure& failure);

}  // namespace pelk::stream::io
