// Secret Service client (freedesktop.org Secret Service over D-Bus): binary
// secrets stored as items whose attributes are a service and an account.
//
// Reads never prompt and never unlock. A locked item or a locked default
// collection is reported as a failure, never as a missing item: a lookup in
// a locked keyring otherwise looks exactly like "nothing stored", and a
// caller that took it so would write new secrets over the user's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"
#include "pelk/expected.h"

namespace velquin::platform {

// SecretStep: where a call failed. open: reaching the service or finding
// the item; read, write, erase: the operation itself (a locked item fails
// here).
enum class SecretStep { open, read, write, erase };

struct SecretFailure {
  SecretStep step;
  std::string description;
};

template <class T>
using SecretResult = pelk::Expected<T, SecretFailure>;

// secret_lookup: the item's secret, or nothing when no item has these
// attributes.
SecretResult<std::optional<pelk::crypto::SecretBytes>> secret_lookup(std::string_view service,
                                                                     std::string_view account);

// secret_store creates or replaces the item in the default collection.
SecretResult<void> secret_store(std::string_view service, std::string_view account,
                                pelk::ByteView value);

// secret_erase deletes every item with these attributes; none is success.
SecretResult<void> secret_erase(std::string_view service, std::string_view account);

// Test support: lock the default collection, and unlock it again with its
// password (gnome-keyring's master-password call, which needs no prompt).
Result<void> secret_lock_default_collection();
Result<void> secret_unlock_default_collection(std::string_view password);

}  // namespace velquin::platform
