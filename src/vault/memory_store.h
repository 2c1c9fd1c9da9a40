// MemoryStore: a SecretStore in memory, for tests and for runs without a
// keychain. Values live in wiping buffers. Tests can make it refuse chosen
// operations, as a keychain does when it is locked or denies access.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vault/secret_store.h"

namespace velquin::vault {

class MemoryStore : public SecretStore {
 public:
  enum class Op { get, set, remove };

  Result<std::optional<pelk::crypto::SecretBytes>> get(std::string_view name) override;
  Result<void> set(std::string_view name, pelk::ByteView value) override;
  Result<void> remove(std::string_view name) override;

  // refuse makes op fail with text, for one entry name or (name empty) all.
  void refuse(Op op, std::string name, std::string text);
  // allow_all drops every refusal.
  void allow_all();

  // names: the stored entry names, sorted.
  std::vector<std::string> names() const;
  bool contains(std::string_view name) const;

 private:
  std::optional<std::string> refusal(Op op, std::string_view name) const;

  struct Refusal {
    Op op;
    std::string name;
    std::string text;
  };
  mutable std::mutex mu_;
  std::map<std::string, pelk::crypto::SecretBytes, std::less<>> entries_;
  std::vector<Refusal> refusals_;
};

}  // namespace velquin::vault
