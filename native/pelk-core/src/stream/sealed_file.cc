#include "pelk/stream/sealed_file.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/fork_join.h"
#include "pelk/stream/format.h"
#include "stream/chunk_cipher.h"
#include "stream/chunk_pipe.h"
#include "stream/file_io.h"

namespace pelk::stream {

namespace {

using crypto::SecretBytes;

// read_header reads the 32 header bytes from the current position; a file
// that ends first gives short_code.
CoreResult<Header> read_header(const io::Fd& fd, CoreErrorCode short_code) {
  Header h{};
  auto n = io::read_full(fd, h.data(), h.size());
  if (!n) return fail(n.error());
  if (*n < h.size()) return fail(short_code);
  return h;
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& dest) {
  std::string_view s = dest.native();
  // Trailing separators and "." components name no file of their own.
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s.size() >= 2 && s.ends_with("/.")) {
      s.remove_suffix(s.size() == 2 ? 1 : 2);  // "/." is the root itself
      continue;
    }
    break;
  }
  const std::size_t slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  std::string out(s);
  if ((name.empty() || name == "." || name == "..") && !out.empty() && out.back() != '/') {
    out.push_back('/');
  }
  out.append(".part");
  return out;
}

CoreResult<std::uint64_t> encrypt_file(const crypto::Key32& key, RandomSource& random,
                                       const std::filesystem::path& source,
                                       const std::filesystem::path& dest) {
  auto temp = io::TempFile::create(dest, source);
  if (!temp) return fail(temp.error());
  auto in = io::open_read(source);
  if (!in) return fail(in.error());

  std::array<std::uint8_t, kNonceSize> base;
  random.draw(base);  // a Fault unwinds through TempFile, which removes the ".part"
  const Header header = make_header(base);
  if (auto w = io::write_all(temp->fd(), header.data(), header.size()); !w) return fail(w.error());

  constexpr std::size_t kChunk = std::size_t{1} << kWriteExponent;
  constexpr std::size_t kSealed = kChunk + kTagSize;
  auto size = io::file_size(*in);
  if (!size) return fail(size.error());
  // The chunks that more data follows are sealed with flag 0 by the workers.
  const std::uint64_t full = *size == 0 ? 0 : (*size - 1) / kChunk;
  io::FirstFailure failure;
  io::transform_full_chunks(
      *in, temp->fd(), {0, kChunk, kHeaderSize, kSealed}, full, /*wipe=*/false,
      [&](std::uint64_t i, std::uint8_t* slot) {
        detail::seal_chunk(key, header, i, false, slot, kChunk);
        return true;
      },
      failure);
  if (failure.failed()) return fail(failure.code());

  // The rest in file order, one byte ahead, so the last chunk is the one
  // after which the file really ends. The buffer holds a chunk and the byte
  // after it, then in place its sealed form; it wipes itself when released.
  SecretBytes buf(kSealed);
  io::ChunkReader reader(*in, kChunk, full * kChunk);
  std::uint64_t total = kHeaderSize + full * kSealed;
  for (std::uint64_t i = full;; ++i) {
    auto piece = reader.read(buf.data());
    if (!piece) return fail(piece.error());
    // The file shrank: the chunks sealed as followed by more are not.
    if (i == full && full > 0 && piece->len == 0) return fail(err::kFileIo);
    detail::seal_chunk(key, header, i, !piece->more, buf.data(), piece->len);
    const std::size_t sealed = piece->len + kTagSize;
    const io::Progress w =
        io::write_at(temp->fd(), kHeaderSize + i * kSealed, {buf.data(), sealed, sealed, 1});
    if (w.failed || w.done < sealed) return fail(err::kFileIo);
    total += sealed;
    if (!piece->more) break;
  }
  in->close();
  if (auto c = temp->commit(); !c) return fail(c.error());
  return total;
}

CoreResult<std::uint64_t> decrypt_file(const crypto::Key32& key,
                                       const std::filesystem::path& sealed,
                                       const std::filesystem::path& dest) {
  auto temp = io::TempFile::create(dest, sealed);
  if (!temp) return fail(temp.error());
  auto in = io::open_read(sealed);
  if (!in) return fail(in.error());
  auto header = read_header(*in, err::kMalformedFile);
  if (!header) return fail(header.error());
  auto e = check_header(*header);
  if (!e) return fail(e.error());

  const std::size_t chunk = static_cast<std::size_t>(sealed_chunk_size(*e));
  const std::size_t plain_chunk = chunk - kTagSize;
  auto size = io::file_size(*in);
  if (!size) return fail(size.error());
  const std::uint64_t body = *size > kHeaderSize ? *size - kHeaderSize : 0;
  const std::uint64_t full = body == 0 ? 0 : (body - 1) / chunk;
  io::FirstFailure failure;
  io::transform_full_chunks(
      *in, temp->fd(), {kHeaderSize, chunk, 0, plain_chunk}, full, /*wipe=*/true,
      [&](std::uint64_t i, std::uint8_t* slot) {
        return detail::open_chunk(key, *header, i, false, slot, chunk);
      },
      failure);

  // The rest in file order, reading chunk i + 1 before opening chunk i as
  // a single reader does, unless an earlier failure already decides.
  SecretBytes a(chunk + 1), b(chunk + 1);
  std::uint8_t* cur = a.data();
  std::uint8_t* ahead = b.data();
  io::ChunkReader reader(*in, chunk, kHeaderSize + full * chunk);
  std::uint64_t total = full * plain_chunk;
  io::ChunkReader::Piece piece{0, false};
  if (failure.matters(io::read_step(full))) {
    auto r = reader.read(cur);
    if (!r) {
      failure.note(io::read_step(full), r.error());
    } else if (full > 0 && r->len == 0) {
      failure.note(io::read_step(full), err::kFileIo);  // the file shrank
    } else {
      piece = *r;
    }
  }
  for (std::uint64_t i = full; !failure.failed(); ++i) {
    // Shorter than its tag: a file that ends right after its header, or a
    // trailing chunk of 1 to 15 bytes.
    if (piece.len < kTagSize) {
      failure.note(io::short_step(i), err::kMalformedFile);
      break;
    }
    io::ChunkReader::Piece next{0, false};
    if (piece.more) {
      auto r = reader.read(ahead);
      if (!r) {
        failure.note(io::read_step(i + 1), r.error());
        break;
      }
      next = *r;
    }
    if (!detail::open_chunk(key, *header, i, !piece.more, cur, piece.len)) {
      failure.note(io::open_step(i), err::kFileCorrupted);
      break;
    }
    const std::size_t plain = piece.len - kTagSize;
    const io::Progress w = io::write_at(temp->fd(), i * plain_chunk, {cur, plain, plain, 1});
    sodium_memzero(cur, plain);
    if (w.failed || w.done < plain) {
      failure.note(io::write_step(i), err::kFileIo);
      break;
    }
    total += plain;
    if (!piece.more) break;
    std::swap(cur, ahead);
    piece = next;
  }
  if (failure.failed()) return fail(failure.code());
  in->close();
  if (auto c = temp->commit(); !c) return fail(c.error());
  return total;
}

namespace {

// A round of a ranged read spans at most this many sealed bytes (or one
// chunk, if that is more): a 4 MiB window is one round.
constexpr std::uint64_t kRoundBytes = std::uint64_t{8} << 20;
// Each worker of a round opens at least this many chunks; fewer are not
// worth a thread.
constexpr std::size_t kChunksPerWorker = 4;

// SealedBuffer: room for the sealed bytes of one round. It only ever holds
// sealed bytes, so it needs no wiping, and one buffer of a stream window's
// size is kept for the next call: a fresh 4 MiB block costs a thousand page
// faults, a quarter of the time a window takes.
class SealedBuffer {
 public:
  explicit SealedBuffer(std::size_t size) {
    {
      std::lock_guard lock(spare_mu_);
      if (spare_ && spare_size_ >= size) {
        buf_ = std::move(spare_);
        size_ = spare_size_;
        return;
      }
    }
    buf_.reset(new std::uint8_t[size]);  // not zero-filled: every byte used is read first
    size_ = size;
  }
  SealedBuffer(const SealedBuffer&) = delete;
  SealedBuffer& operator=(const SealedBuffer&) = delete;
  ~SealedBuffer() {
    if (size_ > kKeep) return;
    std::lock_guard lock(spare_mu_);
    if (!spare_ || spare_size_ < size_) {
      spare_ = std::move(buf_);
      spare_size_ = size_;
    }
  }

  std::uint8_t* get() const { return buf_.get(); }

 private:
  // A 4 MiB window of 64 KiB chunks and the chunks it starts and ends in.
  static constexpr std::size_t kKeep = (std::size_t{4} << 20) + 2 * 65552;
  static inline std::mutex spare_mu_;
  static inline std::unique_ptr<std::uint8_t[]> spare_;  // guarded by spare_mu_
  static inline std::size_t spare_size_ = 0;             // guarded by spare_mu_

  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t size_ = 0;
};

// RangePlan: where the plaintext window [offset, end) lies in a sealed file.
struct RangePlan {
  const crypto::Key32& key;
  const Header& header;
  std::uint8_t exp;
  std::uint64_t chunk;   // sealed size of a full chunk
  std::uint64_t chunks;  // in the whole file, by its declared total
  std::uint64_t total;   // declared sealed total
  std::uint64_t offset, end;

  std::uint64_t pos(std::uint64_t k) const { return kHeaderSize + k * chunk; }
  std::uint64_t sealed_size(std::uint64_t k) const {
    return k == chunks - 1 ? total - pos(k) : chunk;
  }
};

// open_into_window opens chunk k (its sealed bytes at sealed) and puts the
// part of its plaintext inside the window into out (at the window's
// start). A chunk wholly inside opens straight into out; a cut one opens
// into a scratch buffer that wipes itself.
bool open_into_window(const RangePlan& p, std::uint64_t k, const std::uint8_t* sealed,
                      std::uint8_t* out) {
  const std::size_t z = static_cast<std::size_t>(p.sealed_size(k));
  const std::size_t plain = z - kTagSize;
  const std::uint64_t start = k << p.exp;
  const std::size_t from = static_cast<std::size_t>(p.offset > start ? p.offset - start : 0);
  const std::size_t to = static_cast<std::size_t>(std::min(start + plain, p.end) - start);
  const bool last = k == p.chunks - 1;
  std::uint8_t* dest = out + (start + from - p.offset);
  if (from == 0 && to == plain) {
    return detail::open_chunk_to(p.key, p.header, k, last, sealed, z, dest);
  }
  SecretBytes scratch(plain);
  if (!detail::open_chunk_to(p.key, p.header, k, last, sealed, z, scratch.data())) return false;
  std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(from),
            scratch.begin() + static_cast<std::ptrdiff_t>(to), dest);
  return true;
}

}  // namespace

CoreResult<SecretBytes> decrypt_file_range(const crypto::Key32& key,
                                           const std::filesystem::path& sealed,
                                           std::uint64_t sealed_total, std::uint64_t offset,
                                           std::uint64_t length) {
  auto in = io::open_read(sealed);
  if (!in) return fail(in.error());
  auto size = io::file_size(*in);
  if (!size) return fail(size.error());
  if (*size < kHeaderSize) return fail(err::kRangeNotReceived);
  if (*size > sealed_total) return fail(err::kMalformedFile);
  auto header = read_header(*in, err::kRangeNotReceived);
  if (!header) return fail(header.error());
  auto e = check_header(*header);
  if (!e) return fail(e.error());
  auto plain_len = plain_len_of(sealed_total, *e);
  if (!plain_len) return fail(plain_len.error());

  const std::uint64_t want_end = length > std::numeric_limits<std::uint64_t>::max() - offset
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : offset + length;
  const std::uint64_t end = std::min(*plain_len, want_end);
  if (offset >= end) return SecretBytes();

  const std::uint8_t exp = *e;
  const RangePlan plan{key,
                       *header,
                       exp,
                       sealed_chunk_size(exp),
                       ((*plain_len - 1) >> exp) + 1,  // plain_len > 0 here
                       sealed_total,
                       offset,
                       end};
  const std::uint64_t first = offset >> exp;
  const std::uint64_t last = (end - 1) >> exp;
  // The chunks on disk in full; the first one that is not answers 37, but
  // only after the ones before it opened, as reading them in order would.
  std::uint64_t missing = first;
  while (missing <= last && plan.pos(missing) + plan.sealed_size(missing) <= *size) ++missing;
  if (missing == first) return fail(err::kRangeNotReceived);
  const std::uint64_t have_end = missing <= last ? missing << exp : end;
  // Never more than the file can yield, whatever total the caller claims.
  SecretBytes out(static_cast<std::size_t>(have_end - offset));

  // Each round: one positioned read of its chunks, then the chunks opened
  // by as many workers as they keep busy. The read buffer only ever holds
  // sealed bytes.
  const std::uint64_t per_round = std::max<std::uint64_t>(1, kRoundBytes / plan.chunk);
  const std::uint64_t most = std::min(per_round, missing - first) * plan.chunk;
  SealedBuffer sealed_buf(static_cast<std::size_t>(most));
  for (std::uint64_t k0 = first; k0 < missing; k0 += per_round) {
    const std::uint64_t k1 = std::min(missing, k0 + per_round);
    const std::uint64_t span = plan.pos(k1 - 1) + plan.sealed_size(k1 - 1) - plan.pos(k0);
    const std::size_t n = static_cast<std::size_t>(span);
    const io::Progress got = io::read_at(*in, plan.pos(k0), {sealed_buf.get(), n, n, 1});
    // Chunks read in full; a short read means the file shrank (37).
    std::uint64_t ready = k0;
    while (ready < k1 && plan.pos(ready) + plan.sealed_size(ready) - plan.pos(k0) <= got.done) {
      ++ready;
    }

    std::atomic<std::uint64_t> next{k0};
    std::atomic<bool> bad{false};
    const std::size_t count = static_cast<std::size_t>(ready - k0);
    pelk::detail::fork_join(pelk::detail::worker_count(count / kChunksPerWorker), [&](unsigned) {
      for (;;) {
        const std::uint64_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= ready || bad.load(std::memory_order_relaxed)) return;
        const std::uint8_t* chunk_bytes = sealed_buf.get() + (plan.pos(k) - plan.pos(k0));
        if (!open_into_window(plan, k, chunk_bytes, out.data())) bad.store(true);
      }
    });
    if (bad) return fail(err::kFileCorrupted);  // out wipes itself
    if (ready < k1) return fail(got.failed ? err::kFileIo : err::kRangeNotReceived);
  }
  if (missing <= last) return fail(err::kRangeNotReceived);
  return out;
}

}  // namespace pelk::stream
