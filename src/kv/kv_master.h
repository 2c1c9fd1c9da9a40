// The key-value store's master key in the secret store: read it, or create
// it on first use. A store that cannot answer (a locked keyring, a denied
// access) is an error, never a reason to make a new key: that would orphan
// every value sealed under the old one.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"
#include "pelk/crypto/secret.h"
#include "vault/secret_store.h"

namespace velquin::vault {

// The entry that holds the 32-byte key; the core holder's wipe deletes it.
inline constexpr std::string_view kKvMasterEntry = "ow-zibhkw-g6";

// kv_master: the stored key, or a fresh one from the operating system's
// random source stored first. The store's error texts pass through
// unchanged; an entry of another length than 32 bytes is
// "앱 열쇠({}) 길이가 {}바이트입니다" and is left as it is. Before a fresh key
// is made, may_create (when given) may refuse with its own error: a key
// made while values sealed under the old one remain would hide them all.
[[nodiscard]] Result<pelk::crypto::Key32> kv_master(
    SecretStore& store, const std::function<Result<void>()>& may_create = nullptr);

}  // namespace velquin::vault
