/*
 * Keeps entries in a sorted map guarded by one mutex. Every get, set and remove is first checked
 * against a list of refusals, so a test can make chosen operations fail the way a locked keychain
 * does.
 */
#include "vault/memory_store.h"

namespace velquin::vault {

// The caller must hold mu_. The first matching refusal, in the order they were added, wins; a
// refusal with an empty name matches every entry.
std::optional<std::string> MemoryStore::refusal(Op op, std::string_view name) const {
  for (const Refusal& r : refusals_)
    if (r.op == op && (r.name.empty() || r.name == name)) return r.text;
  return std::nullopt;
}

Result<std::optional<pelk::crypto::SecretBytes>> MemoryStore::get(std::string_view name) {
  std::lock_guard lock(mu_);
  // The refusal is checked before the lookup, so a refused get fails even for a name that has no
  // entry.
  if (auto text = refusal(Op::get, name)) return error(*text);
  // The std::less<> comparator lets the string_view be looked up without building a std::string.
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::optional<pelk::crypto::SecretBytes>();
  return std::optional<pelk::crypto::SecretBytes>(it->second);
}

Result<void> MemoryStore::set(std::string_view name, pelk::ByteView value) {
  std::lock_guard lock(mu_);
  if (auto text = refusal(Op::set, name)) return error(*text);
  // The value is copied into a wiping buffer, and an existing entry's value is replaced.
  entries_.insert_or_assign(std::string(name), pelk::crypto::secret_copy(value));
  return {};
}

Result<void> MemoryStore::remove(std::string_view name) {
  std::lock_guard lock(mu_);
  if (auto text = refusal(Op::remove, name)) return error(*text);
  auto it = entries_.find(name);
  if (it != entries_.end()) entries_.erase(it);
  return {};
}

void MemoryStore::refuse(Op op, std::string name, std::string text) {
  std::lock_guard lock(mu_);
  refusals_.push_back(Refusal{op, std::move(name), std::move(text)});
}

void MemoryStore::allow_all() {
  std::lock_guard lock(mu_);
  refusals_.clear();
}

std::vector<std::string> MemoryStore::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

bool MemoryStore::contains(std::string_view name) const {
  std::lock_guard lock(mu_);
  return entries_.find(name) != entries_.end();
}

}  // namespace velquin::vault
