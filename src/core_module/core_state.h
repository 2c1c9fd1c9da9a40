// CoreState: the holder of the one security core for the life of the
// process. One Core behind one mutex, the secret store that keeps its
// seeds, the period clock of the ticket salts, and two once-only flags.
// CoreState is a handle: copies share the same core, store, lock and flags.
//
// The first operation that takes the lock loads the seeds from the store
// (entries "account-seed-v2", "device", "enc-seed-v2"; the former entries
// "account", "enc" and "link" are deleted) and prunes stale ticket salts
// once. When an operation is abandoned by an exception (a pelk::Fault from
// the random source) while it holds the lock, the lock breaks for the rest
// of the process: every later locking operation answers
// "ERR_PELK_CORE_99: Internal security core error".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "core_module/ticket_salts.h"
#include "pelk/core/core.h"
#include "pelk/random.h"
#include "vault/secret_store.h"

namespace velquin::core_module {

inline constexpr std::string_view kAccountSeedEntry = "account-seed-v2";
inline constexpr std::string_view kDeviceEntry = "device";
inline constexpr std::string_view kEncSeedEntry = "enc-seed-v2";
// The key-value store's master key, deleted by CoreState::wipe.
inline constexpr std::string_view kKvMasterKeyEntry = "ow-zibhkw-g6";

// vault_entry_name: the keychain entry of slot 0, 1 or 2.
std::string_view vault_entry_name(pelk::core::Slot slot);

struct Shared;

// CoreGuard: access to the Core while the holder's mutex is held. Released
// on every path; an exception unwinding through it breaks the lock.
class CoreGuard {
 public:
  CoreGuard(CoreGuard&& other) noexcept = default;
  CoreGuard& operator=(CoreGuard&&) = delete;
  ~CoreGuard();

  pelk::core::Core& core() const;
  pelk::core::Core* operator->() const { return &core(); }

 private:
  friend class CoreState;
  explicit CoreGuard(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_ = 0;
};

class CoreState {
 public:
  // CoreState over the store, with the wall-clock period and an empty Core
  // over the operating system's random source. Reads nothing.
  explicit CoreState(std::shared_ptr<vault::SecretStore> store);
  // For tests: a fixed clock and the Core's own random source.
  CoreState(std::shared_ptr<vault::SecretStore> store, PeriodClock clock,
            std::unique_ptr<pelk::RandomSource> random);

  // lock_core: the guard, after the first-use load and pruning; or the
  // broken-lock text, a store text behind "ERR_PELK_VAULT: ", or the bare
  // code of a stored seed the Core refused.
  Result<CoreGuard> lock_core() const;

  // create_key: a new seed in slot 0, 1 or 2, saved in the store; the JSON
  // text of the Base64 public key. When saving fails the slot is emptied.
  Result<Json> create_key(pelk::core::Slot slot) const;

  // call runs one named operation with its positional JSON arguments.
  Result<Json> call(std::string_view name, const Json& args) const;

  // wipe: forgetAll, then the key-value store's master key entry.
  Result<void> wipe() const;

  // The core's file operations, under the lock for their whole run. Files
  // inside the roots come as FileAt (a folder handle and a name) and the
  // streamed file as an open descriptor, so nothing is looked up by path
  // again once checked; the path forms open the named folders as they are.
  Result<std::uint64_t> encrypt_file(std::string_view handle, const pelk::stream::FileAt& source,
                                     const pelk::stream::FileAt& dest) const;
  Result<std::uint64_t> decrypt_file(std::string_view handle, const pelk::stream::FileAt& sealed,
                                     const pelk::stream::FileAt& dest) const;
  Result<pelk::crypto::SecretBytes> decrypt_range(std::string_view handle, int sealed,
                                                  std::uint64_t sealed_total, std::uint64_t offset,
                                                  std::uint64_t length) const;
  Result<std::uint64_t> encrypt_file(std::string_view handle, const std::filesystem::path& source,
                                     const std::filesystem::path& dest) const {
    return encrypt_file(handle, pelk::stream::FileAt::of_path(source),
                        pelk::stream::FileAt::of_path(dest));
  }
  Result<std::uint64_t> decrypt_file(std::string_view handle, const std::filesystem::path& sealed,
                                     const std::filesystem::path& dest) const {
    return decrypt_file(handle, pelk::stream::FileAt::of_path(sealed),
                        pelk::stream::FileAt::of_path(dest));
  }

  vault::SecretStore& store() const;
  std::uint64_t now() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// save_slot writes the slot's 32-byte secret to its entry; an empty slot
// gives "코어에 {} 자리가 비어 있습니다".
Result<void> save_slot(vault::SecretStore& store, const pelk::core::Core& core,
                       pelk::core::Slot slot);

// delete_vault_slots deletes the seed entries and the former entries; the
// first error stops it.
Result<void> delete_vault_slots(vault::SecretStore& store);

}  // namespace velquin::core_module
