#include "stream/chunk_pipe.h"

#include <sodium.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/fork_join.h"
#include "pelk/crypto/secret.h"

namespace pelk::stream::io {

namespace {

// A batch is about this much input: few enough calls that their cost
// vanishes, small enough that a batch stays in the worker's cache between
// its read, its cipher pass and its write.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
// All workers' batch buffers together stay within what a single reader's
// two buffers take at the largest chunk size (2^24 + 16 bytes each), so
// 16 MiB chunks get two workers and 64 KiB chunks one per processor.
constexpr std::size_t kBuffersBytes = 2 * ((std::size_t{1} << 24) + 16);
constexpr std::size_t kMaxIo = INT_MAX;  // 2^31 - 1 per call
constexpr int kMaxPieces = 64;           // iovecs per call, well below IOV_MAX

// transfer moves the pieces from byte `from` of the run on, in calls of at
// most kMaxPieces pieces and kMaxIo bytes. op returns what preadv/pwritev
// return. A zero count is the end of the file for reads and a failure for
// writes.
template <class Op>
Progress transfer(std::uint64_t offset, const Strided& s, bool writing, Op op) {
  Progress p;
  const std::size_t total = s.total();
  while (p.done < total) {
    iovec iov[kMaxPieces];
    int n = 0;
    std::size_t asked = 0;
    for (std::size_t at = p.done; at < total && n < kMaxPieces && asked < kMaxIo;) {
      const std::size_t k = at / s.piece, within = at % s.piece;
      const std::size_t len = std::min(s.piece - within, kMaxIo - asked);
      iov[n++] = iovec{s.base + k * s.stride + within, len};
      asked += len;
      at += len;
    }
    const ssize_t got = op(iov, n, static_cast<off_t>(offset + p.done));
    if (got < 0) {
      if (errno == EINTR) continue;
      p.failed = true;
      return p;
    }
    if (got == 0) {
      p.failed = writing;
      return p;
    }
    p.done += static_cast<std::size_t>(got);
  }
  return p;
}

}  // namespace

void FirstFailure::note(std::int64_t step, CoreErrorCode code) {
  std::lock_guard lock(mu_);
  if (step < step_.load(std::memory_order_relaxed)) {
    code_ = code;
    step_.store(step, std::memory_order_release);
  }
}

CoreErrorCode FirstFailure::code() const {
  std::lock_guard lock(mu_);
  return code_;
}

Progress read_at(const Fd& fd, std::uint64_t offset, const Strided& s) {
  return transfer(offset, s, false, [&](const iovec* iov, int n, off_t at) {
    return ::preadv(fd.get(), iov, n, at);
  });
}

// Offsets are absolute, so the output must not be open for appending (a
// positioned write there lands at the end).
Progress write_at(const Fd& fd, std::uint64_t offset, const Strided& s) {
  return transfer(offset, s, true, [&](const iovec* iov, int n, off_t at) {
    return ::pwritev(fd.get(), iov, n, at);
  });
}

ChunkReader::~ChunkReader() {
  sodium_memzero(&next_, 1);
}

CoreResult<ChunkReader::Piece> ChunkReader::read(std::uint8_t* buf) {
  std::size_t have = 0;
  if (more_) buf[have++] = next_;
  const std::size_t want = chunk_ + 1 - have;
  const Progress got = read_at(fd_, offset_, Strided{buf + have, want, want, 1});
  if (got.failed) return fail(err::kFileIo);
  offset_ += got.done;
  const std::size_t len = have + got.done;
  more_ = len > chunk_;
  if (!more_) return Piece{len, false};
  next_ = buf[chunk_];
  return Piece{chunk_, true};
}

void transform_full_chunks(const Fd& in, const Fd& out, const ChunkLayout& layout,
                           std::uint64_t chunks, bool wipe, const Transform& transform,
                           FirstFailure& failure) {
  if (chunks == 0) return;
  const std::size_t slot = std::max(layout.in_size, layout.out_size);
  const std::size_t per_batch = std::max<std::size_t>(1, kBatchBytes / layout.in_size);
  const std::uint64_t batches = (chunks + per_batch - 1) / per_batch;
  const unsigned cap = static_cast<unsigned>(
      std::max<std::size_t>(1, std::min<std::size_t>(kBuffersBytes / (slot * per_batch), 1024)));
  std::atomic<std::uint64_t> next{0};

  detail::fork_join(detail::worker_count(batches, cap), [&](unsigned) {
    crypto::SecretBytes buf(slot * per_batch);  // wiped when released, on every path
    for (;;) {
      const std::uint64_t b = next.fetch_add(1, std::memory_order_relaxed);
      if (b >= batches) return;
      const std::uint64_t first = b * per_batch;
      // Batches are taken in file order: once this one cannot matter, no
      // later one can.
      if (!failure.matters(read_step(first))) return;
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(per_batch, chunks - first));

      const Strided in_pieces{buf.data(), layout.in_size, slot, count};
      const Progress r = read_at(in, layout.in_base + first * layout.in_size, in_pieces);
      std::size_t ready = r.done / layout.in_size;  // chunks read in full
      if (ready < count) failure.note(read_step(first + ready), err::kFileIo);

      std::size_t opened = 0;
      for (; opened < ready && failure.matters(open_step(first + opened)); ++opened) {
        if (!transform(first + opened, buf.data() + opened * slot)) {
          failure.note(open_step(first + opened), err::kFileCorrupted);
          break;
        }
      }
      // The chunks before a failure are still written: a single reader
      // would have written them, and a failed write there comes first.
      const Strided out_pieces{buf.data(), layout.out_size, slot, opened};
      const Progress w = write_at(out, layout.out_base + first * layout.out_size, out_pieces);
      if (w.done < out_pieces.total()) {
        failure.note(write_step(first + w.done / layout.out_size), err::kFileIo);
      }
      if (wipe) {
        for (std::size_t k = 0; k < opened; ++k)
          sodium_memzero(buf.data() + k * slot, layout.out_size);
      }
      if (opened < count) return;
    }
  });
}

}  // namespace pelk::stream::io
