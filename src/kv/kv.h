// The encrypted key-value store: small named text values of the front end,
// one sealed file per value under the data folder's "kv" folder.
//
// Files (all "sealed blobs": 24-byte nonce, ciphertext, 16-byte tag of
// XChaCha20-Poly1305 under the 32-byte master key):
//   <hex HMAC-SHA256(key, "name|" + name)>.bin  the value, the name as associated data
//   index.bin  a compact JSON array of the names, ascending, with the
//              25-byte associated data "\0pelk-desktop/kv-index-v1"
// File names are keyed hashes, so names do not show on disk; an entry file
// copied over another name's fails to open. Files are replaced whole
// through a "<stem>.tmp-<16 hex>" sibling.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace velquin::platform {
class PathResolver;
}
namespace velquin::vault {
class SecretStore;
}

namespace velquin::kv {

// The smallest sealed blob: nonce and tag around an empty plaintext.
inline constexpr std::size_t kMinBlob = 40;

// valid_name: non-empty, only A-Z, a-z, 0-9, '.', '_' and '-'.
bool valid_name(std::string_view name);

// seal: nonce || ciphertext || tag; "kv 봉하기 실패" when the cipher refuses.
[[nodiscard]] Result<pelk::Bytes> seal(const pelk::crypto::Key32& key, pelk::ByteView ad,
                                       pelk::ByteView plaintext);
// unseal: the plaintext, or "kv 파일이 너무 짧습니다" / "kv 파일을 열지 못했습니다(...)".
[[nodiscard]] Result<pelk::crypto::SecretBytes> unseal(const pelk::crypto::Key32& key,
                                                       pelk::ByteView ad, pelk::ByteView blob);
// read_file: the file's bytes, nothing when it does not exist, "kv 읽기: {}" otherwise.
[[nodiscard]] Result<std::optional<pelk::Bytes>> read_file(const std::filesystem::path& path);
// write_atomic replaces the file in one step; "kv 쓰기: {}" on failure.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& path, pelk::ByteView bytes);

// parse_index: the names of the index's plaintext, a JSON array of texts
// (duplicates merge); else "kv 이름 목록을 읽지 못했습니다: {}" with the
// JSON reader's reason.
[[nodiscard]] Result<std::set<std::string>> parse_index(pelk::ByteView plain);

// Kv: the open store.
struct Kv {
  std::filesystem::path dir;
  pelk::crypto::Key32 key;

  std::filesystem::path entry_path(std::string_view name) const;
  [[nodiscard]] Result<std::set<std::string>> read_index() const;
  [[nodiscard]] Result<void> write_index(const std::set<std::string>& names) const;

  [[nodiscard]] Result<std::optional<std::string>> get(std::string_view name) const;
  [[nodiscard]] Result<void> set(std::string_view name, std::string_view value) const;
  [[nodiscard]] Result<std::vector<std::string>> names(std::string_view prefix) const;
  [[nodiscard]] Result<void> remove(std::string_view name) const;
};

// Store: the lazily opened store behind one lock, held for a whole command.
// An operation abandoned by a fault while holding it breaks the lock for
// good: every later command answers "kv 잠금이 깨졌습니다".
class Store {
 public:
  // with opens the store when it is closed (data folder from paths, master
  // key from secrets) and runs fn on it, all under the lock.
  [[nodiscard]] Result<void> with(const platform::PathResolver& paths, vault::SecretStore& secrets,
                                  const std::function<Result<void>(const Kv&)>& fn);
  // reset closes the store, zeroing its key; a broken lock changes nothing.
  void reset();
  bool is_open();

 private:
  std::mutex mu_;
  bool broken_ = false;
  std::optional<Kv> kv_;
};

// KV: the process-wide store of the key-value commands.
extern Store KV;

// reset: closes the process-wide store (the wipe calls it).
void reset();

}  // namespace velquin::kv
