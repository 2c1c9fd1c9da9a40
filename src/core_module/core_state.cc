/*
 * Implements the holder behind CoreState and the guarded path to its Core. Every keyed operation
 * goes through lock_core. It builds a CoreGuard that holds Shared::mu, refuses once broken is set,
 * loads the seeds from the store on the first successful lock, and retries salt pruning until it
 * succeeds. The CoreGuard destructor sets broken when an exception unwinds through a held lock.
 * save_slot and delete_vault_slots keep the store's entries in step with the Core's slots.
 */
#include "core_module/core_state.h"

#include <exception>

#include "common/base64.h"
#include "common/format.h"
#include "core_module/error_text.h"

namespace velquin::core_module {

// One instance is shared by a CoreState and all its copies through the shared_ptr, so the mutex
// and the three flags apply to every copy at once.
struct Shared {
  std::shared_ptr<vault::SecretStore> store;
  PeriodClock clock;
  std::mutex mu;
  // Guarded by mu.
  std::unique_ptr<pelk::core::Core> core;
  // Set only by ~CoreGuard and never cleared here, so once true every later lock_core fails with
  // the internal code.
  bool broken = false;
  // Set only after load_vault returns success. A failed load leaves it false, so the next
  // lock_core runs load_vault again from the start.
  bool vault_loaded = false;
  // Stays false while prune_ticket_salts reports failure, so pruning is attempted at each lock
  // until one succeeds.
  bool salts_pruned = false;
};

namespace {

using pelk::core::Slot;

// These entries are only deleted, never loaded. Each is read first, so an absent entry is skipped
// without a remove call.
constexpr std::string_view kFormerEntries[] = {"account", "enc", "link"};
constexpr std::string_view kSeedEntries[] = {kAccountSeedEntry, kDeviceEntry, kEncSeedEntry};

// load_vault fills the slots from the store (first use after start).
Result<void> load_vault(vault::SecretStore& store, pelk::core::Core& core) {
  for (std::string_view name : kFormerEntries) {
    auto value = store.get(name);
    if (!value) return error(vault_error_text(value.error()));
    // The outer Result is the store read; the inner optional is whether the entry exists.
    if (*value) {
      value->reset();  // wiped on release
      if (auto r = store.remove(name); !r) return error(vault_error_text(r.error()));
    }
  }
  for (std::string_view name : kSeedEntries) {
    auto value = store.get(name);
    if (!value) return error(vault_error_text(value.error()));
    // An absent seed entry leaves its slot empty, and loading goes on with the next name.
    if (!*value) continue;
    auto loaded = core.load_vault(name, **value);
    if (loaded) continue;
    // A seed the Core refuses as kLegacyKeyFormat is removed from the store, and loading
    // continues. Any other refusal stops the whole load with only the bare code, such as
    // "ERR_PELK_CORE_5".
    if (loaded.error() != pelk::err::kLegacyKeyFormat)
      return error(core_error_bare(loaded.error()));
    if (auto r = store.remove(name); !r) return error(vault_error_text(r.error()));
  }
  return {};
}

}  // namespace

// Maps the three slots to their seed entry names. Any other slot value gives an empty view.
std::string_view vault_entry_name(Slot slot) {
  switch (slot.value()) {
    case Slot::kAccount:
      return kAccountSeedEntry;
    case Slot::kDevice:
      return kDeviceEntry;
    case Slot::kEncryption:
      return kEncSeedEntry;
    default:
      return {};
  }
}

// ---- CoreGuard -------------------------------------------------------------

CoreGuard::CoreGuard(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), lock_(shared_->mu), uncaught_(std::uncaught_exceptions()) {}

// uncaught_ is the count taken at construction, so a higher count now means this guard is being
// destroyed during stack unwinding. A moved-from guard owns no lock and never marks broken.
CoreGuard::~CoreGuard() {
  // Abandoned halfway by a fault: the core's state can no longer be trusted.
  if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) shared_->broken = true;
}

pelk::core::Core& CoreGuard::core() const {
  return *shared_->core;
}

// ---- CoreState -------------------------------------------------------------

CoreState::CoreState(std::shared_ptr<vault::SecretStore> store)
    : CoreState(std::move(store), &period_clock, std::make_unique<pelk::OsRandom>()) {}

// The Core starts empty. Its seeds arrive only through the first lock_core, not here.
CoreState::CoreState(std::shared_ptr<vault::SecretStore> store, PeriodClock clock,
                     std::unique_ptr<pelk::RandomSource> random)
    : shared_(std::make_shared<Shared>()) {
  shared_->store = std::move(store);
  shared_->clock = std::move(clock);
  shared_->core = std::make_unique<pelk::core::Core>(std::move(random));
}

vault::SecretStore& CoreState::store() const {
  return *shared_->store;
}

std::uint64_t CoreState::now() const {
  return shared_->clock();
}

// The guard is built first, so the mutex is held while the flags are read and the first-use load
// runs. On an error return the guard is destroyed and the lock released; on success the guard, and
// with it the lock, moves out to the caller.
Result<CoreGuard> CoreState::lock_core() const {
  CoreGuard guard(shared_);
  Shared& s = *shared_;
  // broken is checked before anything else, so a broken holder never reads the store again.
  if (s.broken) return error(core_error_text(pelk::err::kInternal));
  if (!s.vault_loaded) {
    if (auto r = load_vault(*s.store, *s.core); !r) return error(std::move(r).error());
    s.vault_loaded = true;
  }
  if (!s.salts_pruned) {
    // Pruning never fails the lock; a failure is retried at the next one.
    if (prune_ticket_salts(*s.store, s.core->has(Slot::kAccount), s.clock())) s.salts_pruned = true;
  }
  return guard;
}

// The lock is held across generate and the store write, so no other operation sees the new seed
// before it is saved. On a failed save, clear keeps the Core from holding a seed the store lacks.
Result<Json> CoreState::create_key(Slot slot) const {
  auto guard = lock_core();
  if (!guard) return error(std::move(guard).error());
  pelk::core::Core& core = guard->core();
  const pelk::core::PublicKey pub = core.generate(slot);
  if (auto r = save_slot(*shared_->store, core, slot); !r) {
    core.clear(slot);
    return error(vault_error_text(r.error()));
  }
  return Json(base64_encode(pub));
}

Result<void> CoreState::wipe() const {
  // forgetAll takes and releases its own lock through call. The master key entry is removed
  // afterwards, outside the lock, and only when forgetAll succeeded.
  if (auto r = call("forgetAll", Json::array()); !r) return error(std::move(r).error());
  if (auto r = shared_->store->remove(kKvMasterKeyEntry); !r)
    return error(vault_error_text(r.error()));
  return {};
}

Result<std::uint64_t> CoreState::encrypt_file(std::string_view handle,
                                              const pelk::stream::FileAt& source,
                                              const pelk::stream::FileAt& dest) const {
  // The lock is held for the whole file run, so every other core operation waits until it ends.
  auto guard = lock_core();
  if (!guard) return error(std::move(guard).error());
  auto r = guard->core().encrypt_file(handle, source, dest);
  if (!r) return error(core_error_text(r.error()));
  return *r;
}

Result<std::uint64_t> CoreState::decrypt_file(std::string_view handle,
                                              const pelk::stream::FileAt& sealed,
                                              const pelk::stream::FileAt& dest) const {
  auto guard = lock_core();
  if (!guard) return error(std::move(guard).error());
  auto r = guard->core().decrypt_file(handle, sealed, dest);
  if (!r) return error(core_error_text(r.error()));
  return *r;
}

Result<pelk::crypto::SecretBytes> CoreState::decrypt_range(std::string_view handle, int sealed,
                                                           std::uint64_t sealed_total,
                                                           std::uint64_t offset,
                                                           std::uint64_t length) const {
  auto guard = lock_core();
  if (!guard) return error(std::move(guard).error());
  // sealed is an open descriptor. The requested range of plaintext comes back in a SecretBytes.
  auto r = guard->core().decrypt_file_range(handle, sealed, sealed_total, offset, length);
  if (!r) return error(core_error_text(r.error()));
  return std::move(*r);
}

// ---- Keychain slots ----------------------------------------------------------

Result<void> save_slot(vault::SecretStore& store, const pelk::core::Core& core, Slot slot) {
  // The secret is read back from the Core's slot rather than passed in, so this saves whatever the
  // slot holds at the time of the call.
  const std::string_view name = vault_entry_name(slot);
  std::optional<pelk::crypto::Key32> secret = core.vault_secret(slot);
  if (!secret) return error(format_msg("코어에 {} 자리가 비어 있습니다", name));
  return store.set(name, *secret);
}

Result<void> delete_vault_slots(vault::SecretStore& store) {
  // Seed entries are removed first, then the former entries. The first failure returns at once,
  // leaving later entries in place.
  for (std::string_view name : kSeedEntries)
    if (auto r = store.remove(name); !r) return r;
  for (std::string_view name : kFormerEntries)
    if (auto r = store.remove(name); !r) return r;
  return {};
}

}  // namespace velquin::core_module
