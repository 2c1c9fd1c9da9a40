// The file side of the whole-file operations, moved off the cipher's thread.
// Writing a fresh file costs the kernel about as much time as the cipher,
// and reading the input a little more, so one thread that reads, seals and
// writes in turn runs at little more than half the cipher's speed. A
// ChunkPipe gives that I/O to a second thread: while the caller seals or
// opens chunk i in one buffer, the other buffer's chunk i - 1 is written and
// chunk i + 1 read into it. Memory stays at the caller's two chunk buffers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pelk/core/error.h"
#include "stream/file_io.h"

namespace pelk::stream::io {

// ChunkReader reads a file chunk by chunk together with the one byte that
// follows each chunk, so whether another chunk follows is known at once,
// without a third buffer. That byte starts the next chunk. A short count
// still means end of file, as with read_full.
class ChunkReader {
 public:
  struct Piece {
    std::size_t len;
    bool more;  // another chunk follows: this one is not the last
  };

  ChunkReader(const Fd& fd, std::size_t chunk) : fd_(fd), chunk_(chunk) {}
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader();

  // read fills buf (room for chunk + 1 bytes) with the next chunk.
  CoreResult<Piece> read(std::uint8_t* buf);

 private:
  const Fd& fd_;
  const std::size_t chunk_;
  bool more_ = false;
  std::uint8_t next_ = 0;
};

// ChunkPipe: chunk i of the input is read into buffer i % 2 of the caller's
// two (each with room for chunk + 1 bytes and for what the caller puts back);
// the caller takes each chunk with next, transforms it in place and hands it
// back with put, in order. Reads and writes happen in file order, each chunk
// read before the one before it is written, as a single thread would do
// them. When no second thread can be had, or it shares the caller's
// processor, the caller does the I/O itself.
class ChunkPipe {
 public:
  struct Chunk {
    std::uint8_t* buf;
    std::size_t len;
    bool last;
  };

  // wipe: zero each chunk once written (it holds plaintext).
  ChunkPipe(const Fd& in, const Fd& out, std::size_t chunk, std::uint8_t* a, std::uint8_t* b,
            bool wipe);
  ChunkPipe(const ChunkPipe&) = delete;
  ChunkPipe& operator=(const ChunkPipe&) = delete;
  // Stops the second thread; the buffers and files must outlive the pipe.
  ~ChunkPipe() { (void)stop(); }

  // next: the next chunk; 19 when reading failed.
  CoreResult<Chunk> next();
  // put hands the chunk from the last next back to be written as
  // buf[0, len); 19 when an earlier write failed.
  CoreResult<void> put(std::size_t len);
  // finish waits until every chunk put is written; 19 when any I/O failed.
  CoreResult<void> finish();
  // first_failure: the code to report when the caller fails with code on
  // the current chunk. The reads and writes still in flight come before
  // that step in the file's order, so their failure wins.
  CoreErrorCode first_failure(CoreErrorCode code);

 private:
  void run();
  bool stop();  // true when any I/O failed
  bool write_chunk(std::uint64_t i, std::size_t len);

  const Fd& out_;
  ChunkReader reader_;
  std::uint8_t* const buf_[2];
  const bool wipe_;

  // Chunks in a sample of where the two threads ran.
  static constexpr int kSample = 32;

  std::uint64_t taken_ = 0;  // chunks handed to the caller by next
  bool last_taken_ = false;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  ChunkReader::Piece piece_[2] = {};
  std::uint64_t read_ = 0;  // chunks read
  std::uint64_t put_ = 0;   // chunks put back by the caller
  std::size_t put_len_[2] = {};
  bool failed_ = false;  // a read or write failed; no more I/O
  bool abort_ = false;   // the caller stopped early
  int io_cpu_ = -1;      // the processor of the thread's last write
  int sampled_ = 0;
  int same_cpu_ = 0;
};

}  // namespace pelk::stream::io
