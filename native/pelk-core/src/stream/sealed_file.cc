#include "pelk/stream/sealed_file.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "pelk/stream/format.h"
#include "stream/chunk_cipher.h"
#include "stream/file_io.h"
#include "stream/write_behind.h"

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

// ChunkReader reads a file chunk by chunk together with the one byte that
// follows each chunk, so whether another chunk follows is known at once,
// without a third buffer while the other one is still being written. That
// byte starts the next chunk.
class ChunkReader {
 public:
  struct Piece {
    std::size_t len;
    bool more;  // another chunk follows: this one is not the last
  };

  ChunkReader(const io::Fd& fd, std::size_t chunk) : fd_(fd), chunk_(chunk) {}
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader() { sodium_memzero(&next_, 1); }

  // read fills buf (room for chunk + 1 bytes) with the next chunk. A short
  // count still means end of file, as with read_full.
  CoreResult<Piece> read(std::uint8_t* buf) {
    std::size_t have = 0;
    if (more_) buf[have++] = next_;
    auto got = io::read_full(fd_, buf + have, chunk_ + 1 - have);
    if (!got) return fail(got.error());
    const std::size_t len = have + *got;
    more_ = len > chunk_;
    if (!more_) return Piece{len, false};
    next_ = buf[chunk_];
    return Piece{chunk_, true};
  }

 private:
  const io::Fd& fd_;
  const std::size_t chunk_;
  bool more_ = false;
  std::uint8_t next_ = 0;
};

// first_failure: the code to report when the calling thread fails while an
// earlier chunk may still be in flight. That write came first in the
// operation's order, so its failure wins.
CoreErrorCode first_failure(io::WriteBehind& writer, CoreErrorCode code) {
  if (!writer.finish()) return err::kFileIo;
  return code;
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
  // Each buffer holds a chunk's plaintext (and the byte after it) and then,
  // in place, its sealed form; both wipe themselves when released, on every
  // path. The writer is declared after them, so it stops before they go.
  SecretBytes a(kChunk + kTagSize), b(kChunk + kTagSize);
  ChunkReader reader(*in, kChunk);
  io::WriteBehind writer(temp->fd(), /*wipe=*/false);
  std::uint64_t total = kHeaderSize;
  for (std::uint64_t i = 0;; ++i) {
    auto piece = reader.read(a.data());
    if (!piece) return fail(first_failure(writer, piece.error()));
    const bool last = !piece->more;
    detail::seal_chunk(key, header, i, last, a.data(), piece->len);
    const std::size_t sealed = piece->len + kTagSize;
    if (auto w = writer.submit(a.data(), sealed, last); !w) return fail(w.error());
    total += sealed;
    if (last) break;
    std::swap(a, b);  // b's chunk is written by now: submit waited for it
  }
  if (auto w = writer.finish(); !w) return fail(w.error());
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
  // One byte beyond a sealed chunk for the look-ahead; the writer wipes each
  // chunk's plaintext once written.
  SecretBytes a(chunk + 1), b(chunk + 1);
  ChunkReader reader(*in, chunk);
  io::WriteBehind writer(temp->fd(), /*wipe=*/true);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0;; ++i) {
    auto piece = reader.read(a.data());
    if (!piece) return fail(first_failure(writer, piece.error()));
    // Shorter than its tag: a file that ends right after its header, or a
    // trailing chunk of 1 to 15 bytes.
    if (piece->len < kTagSize) return fail(first_failure(writer, err::kMalformedFile));
    const bool last = !piece->more;
    if (!detail::open_chunk(key, *header, i, last, a.data(), piece->len)) {
      // The next chunk is read before this one is opened, so a failure to
      // read it is the first failure.
      CoreErrorCode code = err::kFileCorrupted;
      if (!last && !reader.read(a.data())) code = err::kFileIo;
      return fail(first_failure(writer, code));
    }
    const std::size_t plain = piece->len - kTagSize;
    if (auto w = writer.submit(a.data(), plain, last); !w) return fail(w.error());
    total += plain;
    if (last) break;
    std::swap(a, b);
  }
  if (auto w = writer.finish(); !w) return fail(w.error());
  in->close();
  if (auto c = temp->commit(); !c) return fail(c.error());
  return total;
}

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
  SecretBytes out;
  if (offset >= end) return out;

  const std::uint8_t exp = *e;
  const std::uint64_t chunk = sealed_chunk_size(exp);
  const std::uint64_t chunks = ((*plain_len - 1) >> exp) + 1;  // plain_len > 0 here
  const std::uint64_t first = offset >> exp;
  const std::uint64_t last = (end - 1) >> exp;
  // Never more than the file can yield, whatever total the caller claims.
  out.reserve(static_cast<std::size_t>(std::min(end - offset, *size)));
  SecretBytes buf(static_cast<std::size_t>(chunk));
  for (std::uint64_t k = first; k <= last; ++k) {
    const bool is_last = k == chunks - 1;
    const std::uint64_t pos = kHeaderSize + k * chunk;
    const std::uint64_t z = is_last ? sealed_total - pos : chunk;
    if (pos + z > *size) return fail(err::kRangeNotReceived);  // out wipes itself
    if (auto s = io::seek_to(*in, pos); !s) return fail(s.error());
    auto got = io::read_full(*in, buf.data(), static_cast<std::size_t>(z));
    if (!got) return fail(got.error());
    if (*got < z) return fail(err::kRangeNotReceived);
    const std::size_t plain = static_cast<std::size_t>(z - kTagSize);
    const std::uint64_t chunk_start = k << exp;
    const std::size_t from =
        static_cast<std::size_t>(offset > chunk_start ? offset - chunk_start : 0);
    const std::size_t to =
        static_cast<std::size_t>(std::min(chunk_start + plain, end) - chunk_start);
    const std::size_t at = out.size();
    if (from == 0 && to == plain) {
      // A chunk wholly inside the range opens straight into the result.
      out.resize(at + plain);
      if (!detail::open_chunk_to(key, *header, k, is_last, buf.data(), plain + kTagSize,
                                 out.data() + at)) {
        return fail(err::kFileCorrupted);
      }
      continue;
    }
    if (!detail::open_chunk(key, *header, k, is_last, buf.data(), plain + kTagSize)) {
      return fail(err::kFileCorrupted);
    }
    out.insert(out.end(), buf.begin() + static_cast<std::ptrdiff_t>(from),
               buf.begin() + static_cast<std::ptrdiff_t>(to));
    sodium_memzero(buf.data(), plain);
  }
  return out;
}

}  // namespace pelk::stream
