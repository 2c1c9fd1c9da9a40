/*
 * Fetches the key-value store's master key from the secret store. When the entry is absent and
 * may_create allows it, a random 32-byte key is made, stored, and returned.
 */
#include "kv/kv_master.h"

#include <string>

#include "common/format.h"
#include "pelk/random.h"

namespace velquin::vault {

Result<pelk::crypto::Key32> kv_master(SecretStore& store,
                                      const std::function<Result<void>()>& may_create) {
  auto got = store.get(kKvMasterEntry);
  if (!got) return error(std::move(got).error());
  if (*got) {
    const pelk::crypto::SecretBytes& bytes = **got;  // wiped when `got` goes
    // An entry of the wrong length is an error and is not replaced.
    if (bytes.size() != pelk::crypto::Key32::size())
      return error(format_msg("앱 열쇠({}) 길이가 {}바이트입니다", kKvMasterEntry,
                              std::to_string(bytes.size())));
    return pelk::crypto::Key32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
  }
  if (may_create) {
    if (auto ok = may_create(); !ok) return error(std::move(ok).error());
  }
  pelk::crypto::Key32 key;
  pelk::os_random_bytes(key.span());
  // The key is stored before it is returned. If storing fails, the fresh key is dropped and
  // nothing is sealed under it.
  if (auto set = store.set(kKvMasterEntry, key); !set) return error(std::move(set).error());
  return key;
}

}  // namespace velquin::vault
