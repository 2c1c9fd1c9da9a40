// Streams: the table of sealed videos that the web view may play. Each open
// stream is known by a random token (32 hex characters) that is the host of
// its "pelk-stream://<token>/v.mp4" address; requests for it are answered
// from the sealed file by decrypting only the chunks that cover the asked
// bytes, at most one 4 MiB window per answer. Nothing decrypted is kept.
//
// The table's mutex is held for one map operation at a time, never across a
// file read or a decryption.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"
#include "files/io.h"
#include "pelk/crypto/secret.h"

namespace velquin::stream {

inline constexpr std::string_view kScheme = "pelk-stream";
// kWindowLast: the last index of a window from its first byte (4 MiB).
inline constexpr std::uint64_t kWindowLast = 0x3FFFFF;

// Entry: one open stream, fixed at open. The sealed file is held open from
// then on, so every answer reads the file that was checked, whatever is
// renamed or linked in its place later.
struct Entry {
  std::string handle;
  std::shared_ptr<const files::Fd> file;
  std::uint64_t sealed_len = 0;
  std::uint64_t plain_len = 0;
};

// Response: one answer to a range request. The body is plaintext and wiped
// when released.
struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  pelk::crypto::SecretBytes body;
};

// DecryptRange: plaintext [offset, offset + length) of the open sealed file
// whose whole length is sealed_total, or an error text. The application's
// is CoreState::decrypt_range, which holds the security core's lock
// meanwhile; it reads with positioned reads only, so answers may share the
// descriptor.
using DecryptRange = std::function<Result<pelk::crypto::SecretBytes>(
    const std::string& handle, int sealed, std::uint64_t sealed_total, std::uint64_t offset,
    std::uint64_t length)>;

// ByteRange: first and last index (inclusive) of the bytes to answer.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// select_range: the bytes a Range header value asks of a video of plain_len
// (> 0) bytes, clipped to a window of window_last + 1 bytes from its start;
// nothing when the value is not a satisfiable "bytes=" range. No value asks
// for the first window. Only the first range of a list counts.
std::optional<ByteRange> select_range(std::uint64_t plain_len,
                                      const std::optional<std::string>& range,
                                      std::uint64_t window_last = kWindowLast);

// stream_url: "pelk-stream://<token>/v.mp4".
std::string stream_url(std::string_view token);

class Streams {
 public:
  Streams();
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // open registers the open sealed file under a new token. total is the
  // size the caller expects the file to have (0: no check). The file is
  // read only for its size and header byte 5 (the chunk-size exponent).
  Result<std::string> open(std::string handle, files::Fd file, std::uint64_t total);
  // The same for the file at path, opened here (errors as for a missing file).
  Result<std::string> open(std::string handle, const std::filesystem::path& path,
                           std::uint64_t total);
  // close forgets the token's stream; an unknown token is no error.
  void close(std::string_view token);
  // clear forgets every stream.
  void clear();
  // entry: a copy of the token's entry, if registered.
  std::optional<Entry> entry(std::string_view token) const;

  // respond answers one range request (statuses 206, 404, 416, 500).
  Response respond(const DecryptRange& decrypt, std::string_view token,
                   const std::optional<std::string>& range) const;

 private:
  // TokenHash: SipHash under a key drawn once per table, so that nobody who
  // chooses tokens can aim at one bucket.
  struct TokenHash {
    using is_transparent = void;
    const std::uint8_t* key;
    std::size_t operator()(std::string_view s) const;
  };
  using Map = std::unordered_map<std::string, Entry, TokenHash, std::equal_to<>>;

  std::uint8_t hash_key_[16];
  mutable std::mutex mu_;
  Map map_;
};

}  // namespace velquin::stream
