/*
 * Implements the sealed key-value store. Each value is sealed with XChaCha20-Poly1305 under the
 * master key, with its name as associated data. It is written by replace to a file named by a
 * keyed hash of the name, and a sealed JSON index lists the names. Store opens the Kv once under
 * its mutex, fetching the master key and refusing to make a new one while store files remain, then
 * runs each command's function on it. set and remove read the index first, change the entry file,
 * then rewrite the index only when the set of names changed.
 */
#include "kv/kv.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "common/format.h"
#include "common/json.h"
#include "common/random_name.h"
#include "files/io.h"
#include "files/tree.h"
#include "ipc/args.h"
#include "kv/kv_master.h"
#include "pelk/hex.h"
#include "pelk/random.h"
#include "platform/paths.h"

namespace velquin::kv {
namespace fs = std::filesystem;
using pelk::crypto::SecretBytes;

namespace {

constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// These checks tie the header's kMinBlob of 40 to the library's 24-byte nonce and 16-byte tag.
static_assert(kNonce == 24 && kTag == 16 && kMinBlob == kNonce + kTag);

// The index's associated data: a zero byte, then the 24-byte label.
constexpr char kIndexAdBytes[] = "\0pelk-desktop/kv-index-v1";
// sizeof counts the literal's trailing NUL, hence the minus one. The leading zero byte is kept
// because the length is given explicitly and is not found by scanning for a NUL.
const pelk::ByteView kIndexAd = pelk::as_bytes({kIndexAdBytes, sizeof kIndexAdBytes - 1});
static_assert(sizeof kIndexAdBytes - 1 == 25);

std::string name_error(std::string_view name) {
  return format_msg("kv 이름이 올바르지 않습니다: {}", name);
}

std::string sys_error(std::string_view what, std::error_code ec) {
  return format_msg("kv {}: {}", what, ec.message());
}

// append_json_string writes s as a JSON text into out (which wipes).
void append_json_string(SecretBytes& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c < 0x20) {
      for (char e : {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}) out.push_back(e);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// holds_nothing: the store's folder has no file the store wrote (entries
// and the index), so a new master key hides nothing. A folder that cannot
// be read might hold anything.
Result<void> holds_nothing(const fs::path& dir) {
  std::vector<std::string> names;
  if (auto ec = files::read_names(dir, names)) {
    // A missing folder is the first-run case and counts as empty.
    if (files::is_not_found(ec)) return {};
    return error(sys_error("읽기", ec));
  }
  for (const std::string& n : names) {
    // 68 is 64 hex digits of the 32-byte HMAC plus ".bin", the shape entry_path gives. Files of
    // any other name do not block a new key.
    if (n == "index.bin" || (n.size() == 68 && n.ends_with(".bin")))
      return error(format_msg("kv 저장소의 열쇠({})가 키체인에 없습니다: {} 에 값이 남아 있습니다",
                              vault::kKvMasterEntry, dir.native()));
  }
  return {};
}

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

Result<pelk::Bytes> seal(const pelk::crypto::Key32& key, pelk::ByteView ad,
                         pelk::ByteView plaintext) {
  // The size is checked against the library's limit before the blob is allocated.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX)
    return error("kv 봉하기 실패");
  // Layout: the nonce, then ciphertext and tag of the plaintext's size plus 16. An empty value
  // seals to 40 bytes.
  pelk::Bytes blob(kNonce + plaintext.size() + kTag);
  // A fresh random nonce is used for each seal, so sealing the same value twice gives different
  // blobs.
  pelk::os_random_bytes(std::span(blob.data(), kNonce));
  unsigned long long written = 0;
  // The nonce is read from the blob's first 24 bytes, and the output is written right after it.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kNonce, &written, plaintext.data(),
                                                 plaintext.size(), ad.data(), ad.size(), nullptr,
                                                 blob.data(), key.data()) != 0)
    return error("kv 봉하기 실패");
  return blob;
}

Result<SecretBytes> unseal(const pelk::crypto::Key32& key, pelk::ByteView ad, pelk::ByteView blob) {
  // Anything shorter than nonce plus tag cannot be a sealed blob.
  if (blob.size() < kMinBlob) return error("kv 파일이 너무 짧습니다");
  // The plaintext is the blob minus 40 bytes; for example, a 45-byte blob holds 5.
  SecretBytes plain(blob.size() - kMinBlob);
  unsigned long long got = 0;
  // Decryption checks the tag over ciphertext and associated data, so a wrong key, another name,
  // or altered bytes all fail here.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &got, nullptr, blob.data() + kNonce,
                                                 blob.size() - kNonce, ad.data(), ad.size(),
                                                 blob.data(), key.data()) != 0)
    return error("kv 파일을 열지 못했습니다(열쇠 · 이름이 다르거나 바뀐 파일)");
  return plain;
}

Result<std::optional<pelk::Bytes>> read_file(const fs::path& path) {
  pelk::Bytes out;
  if (auto ec = files::read_whole(path, out)) {
    // Not found is a normal answer (an empty optional), so callers can tell absence from a failed
    // read.
    if (files::is_not_found(ec)) return std::optional<pelk::Bytes>();
    return error(sys_error("읽기", ec));
  }
  return std::optional<pelk::Bytes>(std::move(out));
}

Result<void> write_atomic(const fs::path& path, pelk::ByteView bytes) {
  fs::path temp = path;
  // The temporary is a sibling: replace_extension turns "index.bin" into "index.tmp-" followed by
  // the random part.
  temp.replace_extension("tmp-" + random_name(8));
  if (auto ec = files::replace_file(path, temp, bytes)) return error(sys_error("쓰기", ec));
  return {};
}

fs::path Kv::entry_path(std::string_view name) const {
  crypto_auth_hmacsha256_state st;
  pelk::crypto::Wipe<crypto_auth_hmacsha256_state> wipe_st(st);
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>("name|"), 5);
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(name.data()),
                                name.size());
  std::uint8_t mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_final(&st, mac);
  // The 32 MAC bytes give 64 lower-case hex digits, so each entry file name is 68 characters, the
  // length holds_nothing looks for.
  return dir / (pelk::hex_lower(mac) + ".bin");
}

Result<std::set<std::string>> parse_index(pelk::ByteView plain) {
  auto fail = [](std::string_view why) {
    return error(format_msg("kv 이름 목록을 읽지 못했습니다: {}", why));
  };
  auto parsed = parse_json(plain);
  if (!parsed) return fail(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_array())
    return fail(format_msg("invalid type: {}, expected a sequence", ipc::describe(doc)));
  std::set<std::string> names;
  for (const Json& n : doc) {
    if (!n.is_string())
      return fail(format_msg("invalid type: {}, expected a string", ipc::describe(n)));
    // std::set merges duplicates and keeps the names ascending, the order write_index writes them
    // in.
    names.insert(n.get<std::string>());
  }
  return names;
}

Result<std::set<std::string>> Kv::read_index() const {
  auto file = read_file(dir / "index.bin");
  if (!file) return error(std::move(file).error());
  // No index file yet means no names, not an error.
  if (!*file) return std::set<std::string>();
  // The index's associated data starts with a zero byte that valid_name forbids, so it can equal
  // no entry's associated data. An entry file copied to index.bin therefore fails to open.
  auto plain = unseal(key, kIndexAd, **file);
  if (!plain) return error(std::move(plain).error());
  return parse_index(*plain);
}

Result<void> Kv::write_index(const std::set<std::string>& names) const {
  SecretBytes text;
  text.push_back('[');
  for (const std::string& n : names) {
    // A size above 1 means something follows '[', so a comma goes before every name but the first,
    // giving ["a","b"].
    if (text.size() > 1) text.push_back(',');
    append_json_string(text, n);
  }
  text.push_back(']');
  auto blob = seal(key, kIndexAd, text);
  if (!blob) return error(std::move(blob).error());
  return write_atomic(dir / "index.bin", *blob);
}

Result<std::optional<std::string>> Kv::get(std::string_view name) const {
  if (!valid_name(name)) return error(name_error(name));
  auto file = read_file(entry_path(name));
  if (!file) return error(std::move(file).error());
  if (!*file) return std::optional<std::string>();
  // The name is the associated data, so a file sealed for another name fails here.
  auto plain = unseal(key, pelk::as_bytes(name), **file);
  if (!plain) return error(std::move(plain).error());
  std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  // The reply is JSON text, so a plaintext that is not UTF-8 is refused.
  if (!files::valid_utf8(text)) return error("kv 값이 UTF-8 이 아닙니다");
  return std::optional<std::string>(std::string(text));
}

Result<void> Kv::set(std::string_view name, std::string_view value) const {
  if (!valid_name(name)) return error(name_error(name));
  // The index is read before anything is written, so an index that cannot be read or opened fails
  // the call with no file changed.
  auto index = read_index();
  if (!index) return error(std::move(index).error());
  // The "kv" folder is made on the first set.
  if (auto ec = files::make_dirs(dir)) return error(sys_error("폴더 만들기", ec));
  auto blob = seal(key, pelk::as_bytes(name), pelk::as_bytes(value));
  if (!blob) return error(std::move(blob).error());
  // The entry is written before the index. If the index write then fails, the value is on disk but
  // names does not list it.
  if (auto w = write_atomic(entry_path(name), *blob); !w) return w;
  // A known name leaves the index file as it is.
  if (index->insert(std::string(name)).second) return write_index(*index);
  return {};
}

Result<std::vector<std::string>> Kv::names(std::string_view prefix) const {
  auto index = read_index();
  if (!index) return error(std::move(index).error());
  std::vector<std::string> out;
  for (const std::string& n : *index)
    if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
  return out;
}

Result<void> Kv::remove(std::string_view name) const {
  if (!valid_name(name)) return error(name_error(name));
  auto index = read_index();
  if (!index) return error(std::move(index).error());
  // A missing entry file (ENOENT) is not an error, so removing an unknown name succeeds.
  if (::unlink(entry_path(name).c_str()) != 0 && errno != ENOENT)
    return error(sys_error("지우기", files::last_error()));
  // The index is rewritten only when the name was listed.
  if (index->erase(std::string(name)) != 0) return write_index(*index);
  return {};
}

Store KV;

Result<void> Store::with(const platform::PathResolver& paths, vault::SecretStore& secrets,
                         const std::function<Result<void>(const Kv&)>& fn) {
  std::lock_guard lock(mu_);
  // broken_ is never cleared; reset leaves it set as well.
  if (broken_) return error("kv 잠금이 깨졌습니다");
  try {
    // The store opens on first use and stays open until reset.
    if (!kv_) {
      auto data = paths.app_data_dir();
      if (!data) return error(format_msg("앱 자료 폴더를 찾지 못했습니다: {}", data.error()));
      const fs::path dir = *data / "kv";
      // kv_master calls this only before making a new key, and it refuses while entry or index
      // files remain in dir.
      auto key = vault::kv_master(secrets, [&] { return holds_nothing(dir); });
      if (!key) return error(std::move(key).error());
      kv_.emplace(Kv{dir, std::move(*key)});
    }
    return fn(*kv_);
  } catch (...) {
    // Abandoned half-way (a failed random source): nothing after this may
    // trust the store's state.
    broken_ = true;
    // The exception is rethrown after the store is marked broken, so the caller still sees the
    // fault.
    throw;
  }
}

void Store::reset() {
  std::lock_guard lock(mu_);
  // A broken store keeps kv_ as it is.
  if (broken_) return;
  kv_.reset();  // Key32 zeroes itself
}

bool Store::is_open() {
  std::lock_guard lock(mu_);
  return kv_.has_value();
}

void reset() {
  KV.reset();
}

}  // namespace velquin::kv
