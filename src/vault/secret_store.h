// SecretStore: named secret entries (the core's seeds, the ticket salts,
// the key-value store's master key). Shared by reference count and callable
// from any thread. A missing entry is not an error: get answers nothing and
// remove succeeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace velquin::vault {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // get: the entry's bytes, or nothing when no entry has that name.
  virtual Result<std::optional<pelk::crypto::SecretBytes>> get(std::string_view name) = 0;
  // set replaces the entry's value, creating the entry when needed.
  virtual Result<void> set(std::string_view name, pelk::ByteView value) = 0;
  // remove deletes the entry; deleting a missing entry succeeds.
  virtual Result<void> remove(std::string_view name) = 0;
};

}  // namespace velquin::vault
