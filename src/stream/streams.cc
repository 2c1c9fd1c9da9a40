/*
 * Keeps the table of open sealed videos and answers byte-range requests from it. open checks a
 * sealed file's size and header, derives its plaintext length and stores an Entry under a fresh
 * random token. respond looks the token up, picks the bytes with select_range, and decrypts only
 * those through the caller's DecryptRange. Lookups copy the Entry under the mutex and release it,
 * so a decryption runs unlocked. Meanwhile close or clear may drop the token, while the shared
 * descriptor stays open for the answer in progress.
 */
#include "stream/streams.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "common/format.h"
#include "common/random_name.h"
#include "pelk/random.h"
#include "pelk/stream/format.h"

namespace velquin::stream {
namespace {

namespace fs = std::filesystem;

constexpr int kExponentByte = 5;

std::string describe(int err) {
  return std::error_code(err, std::generic_category()).message();
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// parse_u64: one or more digits after at most one "+"; nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that v * 10 + d stays within 64 bits, so a 21-digit value is
    // refused rather than wrapped.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Saturates instead of wrapping. A start plus a window_last of UINT64_MAX yields UINT64_MAX, and
// the later min then picks the video's last byte.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// read_exponent: byte 5 of the file, reading exactly its first 6 bytes.
Result<std::uint8_t> read_exponent(int fd) {
  std::uint8_t head[kExponentByte + 1];
  std::size_t got = 0;
  // pread at an explicit offset leaves the descriptor's position alone, since answers share the
  // descriptor. An interrupted read is retried, and end of file before 6 bytes is an error.
  while (got < sizeof head) {
    ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(describe(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof head) return error("failed to fill whole buffer");
  return head[kExponentByte];
}

Response not_found() {
  return {404, {{"cache-control", "no-store"}}, {}};
}

Response unsatisfiable(std::uint64_t plain_len) {
  return {416, {{"content-range", "bytes */" + std::to_string(plain_len)}}, {}};
}

Response failed() {
  return {500, {{"cache-control", "no-store"}}, {}};
}

}  // namespace

std::optional<ByteRange> select_range(std::uint64_t plain_len,
                                      const std::optional<std::string>& range,
                                      std::uint64_t window_last) {
  if (plain_len == 0) return std::nullopt;
  const std::uint64_t last = plain_len - 1;
  if (!range) return ByteRange{0, std::min(last, window_last)};
  std::string_view v = trim(*range);
  constexpr std::string_view kPrefix = "bytes=";
  if (v.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  v.remove_prefix(kPrefix.size());
  // Only the text before the first comma counts, so "bytes=0-9, 20-29" is read as 0-9.
  v = trim(v.substr(0, v.find(',')));
  std::size_t dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first = v.substr(0, dash);
  std::string_view second = v.substr(dash + 1);
  if (!first.empty()) {
    auto a = parse_u64(first);
    if (!a || *a > last) return std::nullopt;
    std::uint64_t b = last;
    if (!second.empty()) {
      auto parsed = parse_u64(second);
      if (!parsed || *parsed < *a) return std::nullopt;
      b = *parsed;
    }
    // An open-ended or overlong range is cut both to the video and to one window. For plain_len
    // 10485760, "bytes=100-" gives 100..4194403.
    return ByteRange{*a, std::min({b, last, add_sat(*a, window_last)})};
  }
  if (second.empty()) return std::nullopt;
  auto n = parse_u64(second);
  if (!n || *n == 0) return std::nullopt;
  // A suffix range counts from the end. For plain_len 1000, "bytes=-300" gives 700..999, and
  // "bytes=-5000" gives the whole video from 0.
  std::uint64_t start = *n > plain_len ? 0 : plain_len - *n;
  return ByteRange{start, std::min(add_sat(start, window_last), last)};
}

std::string stream_url(std::string_view token) {
  return format_msg("{}://{}/v.mp4", kScheme, token);
}

std::size_t Streams::TokenHash::operator()(std::string_view s) const {
  std::uint8_t out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(s.data()), s.size(), key);
  std::size_t h = 0;
  // Packs the first bytes of the 8-byte SipHash output into the size_t, most significant first.
  for (std::size_t i = 0; i < sizeof h && i < sizeof out; ++i) h = (h << 8) | out[i];
  return h;
}

// The hasher keeps a pointer into hash_key_, which is declared before map_ and filled before any
// token is inserted. The copy operations are deleted, so no table hashes with another object's
// key.
Streams::Streams() : map_(0, TokenHash{hash_key_}) {
  static_assert(sizeof hash_key_ == crypto_shorthash_KEYBYTES);
  pelk::os_random_bytes(hash_key_);
}

Result<std::string> Streams::open(std::string handle, const fs::path& path, std::uint64_t total) {
  files::Fd file;
  if (auto ec = files::open_file(path, O_RDONLY, file))
    return error(format_msg("봉한 영상이 없습니다: {}", ec.message()));
  return open(std::move(handle), std::move(file), total);
}

Result<std::string> Streams::open(std::string handle, files::Fd file, std::uint64_t total) {
  struct stat st;
  if (::fstat(file.get(), &st) != 0)
    return error(format_msg("봉한 영상이 없습니다: {}", describe(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A nonzero total must equal the size on disk; 0 skips this check.
  if (total != 0 && total != size) return error("봉한 영상을 아직 다 받지 않았습니다");
  auto exponent = read_exponent(file.get());
  if (!exponent) return error(format_msg("봉한 영상을 열지 못했습니다: {}", exponent.error()));
  // plain_len_of refuses exponents outside 10..24, files under 32 bytes and
  // sizes no sealed file can have, all with code 20.
  auto plain = pelk::stream::plain_len_of(size, *exponent);
  if (!plain)
    return error(format_msg("ERR_PELK_CORE_{}: 봉한 영상의 꼴이 아닙니다",
                            std::to_string(pelk::err::kMalformedFile)));
  // The token is made only after every check passes, and the lock is taken only for the insertion.
  // insert_or_assign replaces any entry already under the same token.
  std::string token = random_name(16);
  Entry e{std::move(handle), std::make_shared<const files::Fd>(std::move(file)), size, *plain};
  std::lock_guard l(mu_);
  map_.insert_or_assign(token, std::move(e));
  return token;
}

void Streams::close(std::string_view token) {
  std::lock_guard l(mu_);
  if (auto it = map_.find(token); it != map_.end()) map_.erase(it);
}

void Streams::clear() {
  std::lock_guard l(mu_);
  map_.clear();
}

std::optional<Entry> Streams::entry(std::string_view token) const {
  std::lock_guard l(mu_);
  auto it = map_.find(token);
  if (it == map_.end()) return std::nullopt;
  // Returns a copy. Its shared_ptr keeps the descriptor open for the caller even if close or clear
  // removes the token meanwhile.
  return it->second;
}

Response Streams::respond(const DecryptRange& decrypt, std::string_view token,
                          const std::optional<std::string>& range) const {
  auto e = entry(token);
  if (!e) return not_found();
  // The default window caps one answer at 4 MiB. A malformed or unsatisfiable Range yields 416
  // with the video's plaintext length.
  auto r = select_range(e->plain_len, range);
  if (!r) return unsatisfiable(e->plain_len);
  const std::uint64_t len = r->end - r->start + 1;
  auto plain = decrypt(e->handle, e->file->get(), e->sealed_len, r->start, len);
  // The buffer wipes itself when released, on the short path too.
  if (!plain || plain->size() != len) return failed();
  Response ok{206,
              {{"content-type", "video/mp4"},
               {"accept-ranges", "bytes"},
               {"content-range", format_msg("bytes {}-{}/{}", std::to_string(r->start),
                                            std::to_string(r->end), std::to_string(e->plain_len))},
               {"content-length", std::to_string(len)},
               {"cache-control", "no-store"}},
              std::move(*plain)};
  return ok;
}

}  // namespace velquin::stream
