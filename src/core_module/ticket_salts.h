// Ticket salts and the period clock. An invitation ticket depends on the
// account seed and a 32-byte salt of its period (epoch), so the salt of an
// epoch is created once, kept in the secret store under "ticketSalt.<epoch>",
// and reused for the whole period. Salts may be created only for the
// previous, current or next period, and older ones are deleted. The index
// entry "ticketSalt-index-v1" lists, as a compact JSON array, the salt
// entries written so far.
//
// Every function here runs under the core holder's lock, so the index's
// read-modify-write never interleaves with another in this process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "core_module/error_text.h"
#include "pelk/crypto/secret.h"
#include "pelk/expected.h"
#include "pelk/random.h"
#include "vault/secret_store.h"

namespace velquin::core_module {

inline constexpr std::string_view kSaltIndexName = "ticketSalt-index-v1";
inline constexpr std::string_view kSaltPrefix = "ticketSalt.";

// PeriodClock: the current period; the holder's clock (tests fix it).
using PeriodClock = std::function<std::uint64_t()>;

// period_clock: whole 30-day periods since 2026-10-01 UTC (day 20727 after
// 1970-01-01), 0 before that day.
std::uint64_t period_clock();

// period_at: the period of a wall-clock time in milliseconds since
// 1970-01-01T00:00:00Z (negative counts as 0).
std::uint64_t period_at(std::int64_t unix_millis);

// salt_entry_name: "ticketSalt." followed by the epoch in decimal.
std::string salt_entry_name(std::uint32_t epoch);

struct ParsedSaltName {
  enum class Kind { not_salt, bad_number, epoch };
  Kind kind = Kind::not_salt;
  std::int64_t epoch = 0;  // for Kind::epoch
};

// parse_salt_name: "ticketSalt." then 1 to 18 ASCII digits (leading zeros
// allowed), optionally followed once by ".part".
ParsedSaltName parse_salt_name(std::string_view name);

// stale_salt_names: the salt names, in order, with a bad number or an epoch
// below minimum. Names that are not salt names are never chosen.
std::vector<std::string> stale_salt_names(const std::vector<std::string>& names,
                                          std::int64_t minimum);

// salt_names_to_drop: stale_salt_names when keep_recent, else every salt name.
std::vector<std::string> salt_names_to_drop(const std::vector<std::string>& names, bool keep_recent,
                                            std::int64_t minimum);

// read_salt_index: the listed names; an absent index is the empty list.
Result<std::vector<std::string>> read_salt_index(vault::SecretStore& store);

// write_salt_index: the compact JSON array; the empty list deletes the index.
Result<void> write_salt_index(vault::SecretStore& store, const std::vector<std::string>& names);

// delete_ticket_salt deletes the entry and every mention of it in the index
// (the index is rewritten even when the name was not listed).
Result<void> delete_ticket_salt(vault::SecretStore& store, std::string_view name);

// clear_ticket_salts deletes every listed salt entry, then the index.
Result<void> clear_ticket_salts(vault::SecretStore& store);

using SaltResult = pelk::Expected<pelk::crypto::Key32, SaltFailure>;

// ticket_salt: the stored salt of the epoch; when create is set and the
// epoch is now - 1, now or now + 1, a missing salt is created (after the
// salts older than epoch - 1 are deleted) and read back. A stored value of
// the wrong length or all zero is deleted and treated as missing. A failing
// random source throws pelk::Fault.
SaltResult ticket_salt(vault::SecretStore& store, std::uint32_t epoch, bool create,
                       std::uint64_t now);
SaltResult ticket_salt(vault::SecretStore& store, std::uint32_t epoch, bool create,
                       std::uint64_t now, pelk::RandomSource& random);

// prune_ticket_salts: with an account, deletes the salts older than the
// previous period; without one, every salt. Stops at the first error.
Result<void> prune_ticket_salts(vault::SecretStore& store, bool has_account, std::uint64_t now);

}  // namespace velquin::core_module
