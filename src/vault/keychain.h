// Keychain: the SecretStore of the application, over the Secret Service.
// Each entry is one item whose attributes are service = the bundle
// identifier followed by ".core" and account = the entry name; the item's
// secret is the value, byte for byte. It keeps no state between calls.
#pragma once

#include <string>

#include "vault/secret_store.h"

namespace velquin::vault {

// keychain_service: the bundle identifier followed by ".core".
std::string keychain_service();

class Keychain : public SecretStore {
 public:
  Keychain();
  // A Keychain over another service name (tests keep apart this way).
  explicit Keychain(std::string service);

  Result<std::optional<pelk::crypto::SecretBytes>> get(std::string_view name) override;
  Result<void> set(std::string_view name, pelk::ByteView value) override;
  Result<void> remove(std::string_view name) override;

  const std::string& service() const { return service_; }

 private:
  std::string service_;
};

}  // namespace velquin::vault
