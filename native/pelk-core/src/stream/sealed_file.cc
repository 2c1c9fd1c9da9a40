#include "pelk/stream/sealed_file.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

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

// read_header_at: the 32 header bytes read at the start of the file,
// whatever its position.
CoreResult<Header> read_header_at(int fd, CoreErrorCode short_code) {
  Header h{};
  auto n = io::pread_full(fd, h.data(), h.size(), 0);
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

namespace {

// seal_into and open_into run over files their callers opened: `in` is the
// open input, `temp` the destination's ".part".
CoreResult<std::uint64_t> seal_into(const crypto::Key32& key, RandomSource& random, io::Fd* in,
                                    io::TempFile* temp) {
  std::array<std::uint8_t, kNonceSize> base;
  random.draw(base);  // a Fault unwinds through TempFile, which removes the ".part"
  const Header header = make_header(base);
  if (auto w = io::write_all(temp->fd(), header.data(), header.size()); !w) return fail(w.error());

  constexpr std::size_t kChunk = std::size_t{1} << kWriteExponent;
  // Each buffer holds a chunk's plaintext (and the byte after it) and then,
  // in place, its sealed form; both wipe themselves when released, on every
  // path. The pipe is declared after them, so it stops before they go.
  SecretBytes a(kChunk + kTagSize), b(kChunk + kTagSize);
  io::ChunkPipe pipe(*in, temp->fd(), kChunk, a.data(), b.data(), /*wipe=*/false);
  std::uint64_t total = kHeaderSize;
  for (std::uint64_t i = 0;; ++i) {
    auto c = pipe.next();
    if (!c) return fail(c.error());
    detail::seal_chunk(key, header, i, c->last, c->buf, c->len);
    const std::size_t sealed = c->len + kTagSize;
    if (auto w = pipe.put(sealed); !w) return fail(w.error());
    total += sealed;
    if (c->last) break;
  }
  if (auto w = pipe.finish(); !w) return fail(w.error());
  in->close();
  if (auto c = temp->commit(); !c) return fail(c.error());
  return total;
}

CoreResult<std::uint64_t> open_into(const crypto::Key32& key, io::Fd* in, io::TempFile* temp) {
  auto header = read_header(*in, err::kMalformedFile);
  if (!header) return fail(header.error());
  auto e = check_header(*header);
  if (!e) return fail(e.error());

  const std::size_t chunk = static_cast<std::size_t>(sealed_chunk_size(*e));
  // One byte beyond a sealed chunk for the look-ahead; the pipe wipes each
  // chunk's plaintext once written.
  SecretBytes a(chunk + 1), b(chunk + 1);
  io::ChunkPipe pipe(*in, temp->fd(), chunk, a.data(), b.data(), /*wipe=*/true);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0;; ++i) {
    auto c = pipe.next();
    if (!c) return fail(c.error());
    // Shorter than its tag: a file that ends right after its header, or a
    // trailing chunk of 1 to 15 bytes.
    if (c->len < kTagSize) return fail(pipe.first_failure(err::kMalformedFile));
    if (!detail::open_chunk(key, *header, i, c->last, c->buf, c->len)) {
      return fail(pipe.first_failure(err::kFileCorrupted));
    }
    const std::size_t plain = c->len - kTagSize;
    if (auto w = pipe.put(plain); !w) return fail(w.error());
    total += plain;
    if (c->last) break;
  }
  if (auto w = pipe.finish(); !w) return fail(w.error());
  in->close();
  if (auto c = temp->commit(); !c) return fail(c.error());
  return total;
}

}  // namespace

CoreResult<std::uint64_t> encrypt_file(const crypto::Key32& key, RandomSource& random,
                                       const std::filesystem::path& source,
                                       const std::filesystem::path& dest) {
  auto in = io::open_read(source);
  if (!in) return fail(in.error());
  auto temp = io::TempFile::create(dest, *in);
  if (!temp) return fail(temp.error());
  return seal_into(key, random, &*in, &*temp);
}

CoreResult<std::uint64_t> encrypt_file(const crypto::Key32& key, RandomSource& random,
                                       const FileAt& source, const FileAt& dest) {
  auto in = io::open_read_at(source);
  if (!in) return fail(in.error());
  auto temp = io::TempFile::create_at(dest, *in);
  if (!temp) return fail(temp.error());
  return seal_into(key, random, &*in, &*temp);
}

CoreResult<std::uint64_t> decrypt_file(const crypto::Key32& key,
                                       const std::filesystem::path& sealed,
                                       const std::filesystem::path& dest) {
  auto in = io::open_read(sealed);
  if (!in) return fail(in.error());
  auto temp = io::TempFile::create(dest, *in);
  if (!temp) return fail(temp.error());
  return open_into(key, &*in, &*temp);
}

CoreResult<std::uint64_t> decrypt_file(const crypto::Key32& key, const FileAt& sealed,
                                       const FileAt& dest) {
  auto in = io::open_read_at(sealed);
  if (!in) return fail(in.error());
  auto temp = io::TempFile::create_at(dest, *in);
  if (!temp) return fail(temp.error());
  return open_into(key, &*in, &*temp);
}

CoreResult<SecretBytes> decrypt_file_range(const crypto::Key32& key,
                                           const std::filesystem::path& sealed,
                                           std::uint64_t sealed_total, std::uint64_t offset,
                                           std::uint64_t length) {
  auto in = io::open_read(sealed);
  if (!in) return fail(in.error());
  return decrypt_file_range(key, in->get(), sealed_total, offset, length);
}

CoreResult<SecretBytes> decrypt_file_range(const crypto::Key32& key, int sealed,
                                           std::uint64_t sealed_total, std::uint64_t offset,
                                           std::uint64_t length) {
  auto size = io::file_size(sealed);
  if (!size) return fail(size.error());
  if (*size < kHeaderSize) return fail(err::kRangeNotReceived);
  if (*size > sealed_total) return fail(err::kMalformedFile);
  auto header = read_header_at(sealed, err::kRangeNotReceived);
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
    auto got = io::pread_full(sealed, buf.data(), static_cast<std::size_t>(z), pos);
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
