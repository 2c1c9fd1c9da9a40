/*
 * Keeps one random 32-byte salt per 30-day period in a secret store, together with a JSON index
 * that lists every salt entry written, so the entries can later be found and deleted. period_at
 * and period_clock turn wall-clock time into a period number, and salt_entry_name and
 * parse_salt_name convert between periods and entry names. ticket_salt reads, repairs or creates
 * the salt of one epoch, while prune_ticket_salts and clear_ticket_salts drop old or all entries.
 * Every deletion goes through delete_ticket_salt, which rewrites the index after each entry, so
 * the index is read fresh before each use rather than cached.
 */
#include "core_module/ticket_salts.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/format.h"
#include "common/json.h"

namespace velquin::core_module {
namespace {

constexpr std::int64_t kMillisPerDay = 86'400'000;
constexpr std::int64_t kFirstDay = 20727;  // 2026-10-01
constexpr std::int64_t kPeriodDays = 30;

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_valid_salt(const pelk::crypto::SecretBytes& v) {
  return v.size() == 32 && sodium_is_zero(v.data(), v.size()) == 0;
}

}  // namespace

std::uint64_t period_at(std::int64_t unix_millis) {
  // Example: a time on day kFirstDay + 65 gives (65) / 30 = 2, and any day before kFirstDay gives
  // period 0.
  if (unix_millis < 0) unix_millis = 0;
  const std::int64_t days = unix_millis / kMillisPerDay;
  if (days < kFirstDay) return 0;
  return static_cast<std::uint64_t>((days - kFirstDay) / kPeriodDays);
}

std::uint64_t period_clock() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return period_at(static_cast<std::int64_t>(ms));
}

std::string salt_entry_name(std::uint32_t epoch) {
  return std::string(kSaltPrefix) + std::to_string(epoch);
}

ParsedSaltName parse_salt_name(std::string_view name) {
  ParsedSaltName out;
  if (name.size() < kSaltPrefix.size() || name.substr(0, kSaltPrefix.size()) != kSaltPrefix)
    return out;
  std::string_view rest = name.substr(kSaltPrefix.size());
  constexpr std::string_view kPart = ".part";
  if (rest.size() >= kPart.size() && rest.substr(rest.size() - kPart.size()) == kPart)
    rest.remove_suffix(kPart.size());
  out.kind = ParsedSaltName::Kind::bad_number;
  // Eighteen digits at most keep value below 10^18, so the accumulation below cannot overflow
  // int64. "ticketSalt." alone or "ticketSalt.7x" ends here as bad_number, while
  // "ticketSalt.7.part" parses as epoch 7.
  if (rest.empty() || rest.size() > 18) return out;
  std::int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return out;
    value = value * 10 + (c - '0');
  }
  out.kind = ParsedSaltName::Kind::epoch;
  out.epoch = value;
  return out;
}

std::vector<std::string> stale_salt_names(const std::vector<std::string>& names,
                                          std::int64_t minimum) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    ParsedSaltName p = parse_salt_name(n);
    // A malformed salt name is always dropped, whatever minimum is.
    if (p.kind == ParsedSaltName::Kind::bad_number ||
        (p.kind == ParsedSaltName::Kind::epoch && p.epoch < minimum))
      out.push_back(n);
  }
  return out;
}

std::vector<std::string> salt_names_to_drop(const std::vector<std::string>& names, bool keep_recent,
                                            std::int64_t minimum) {
  if (keep_recent) return stale_salt_names(names, minimum);
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (parse_salt_name(n).kind != ParsedSaltName::Kind::not_salt) out.push_back(n);
  return out;
}

Result<std::vector<std::string>> read_salt_index(vault::SecretStore& store) {
  auto value = store.get(kSaltIndexName);
  if (!value) return error(std::move(value).error());
  std::vector<std::string> names;
  // An absent index entry gives the empty list, the same as an empty array.
  if (!*value) return names;
  const pelk::crypto::SecretBytes& bytes = **value;
  auto fail = [](std::string_view why) {
    return error(format_msg("소금 이름 목록을 읽지 못했습니다: {}", why));
  };
  auto parsed = parse_json(pelk::ByteView(bytes));
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_array()) return fail("not a JSON array");
  for (const Json& item : *parsed) {
    if (!item.is_string()) return fail("an element is not a string");
    names.push_back(item.get<std::string>());
  }
  return names;
}

Result<void> write_salt_index(vault::SecretStore& store, const std::vector<std::string>& names) {
  if (names.empty()) return store.remove(kSaltIndexName);
  Json list = Json::array();
  for (const std::string& n : names) list.push_back(n);
  // The replace handler makes dump substitute invalid UTF-8 instead of throwing, so writing never
  // fails on a strange name.
  const std::string text = list.dump(-1, ' ', false, Json::error_handler_t::replace);
  return store.set(kSaltIndexName, pelk::as_bytes(text));
}

Result<void> delete_ticket_salt(vault::SecretStore& store, std::string_view name) {
  // The entry goes first; if its removal fails, the index is left untouched and still lists it.
  if (auto r = store.remove(name); !r) return r;
  auto names = read_salt_index(store);
  if (!names) return error(std::move(names).error());
  // std::erase removes every copy of the name, not just the first.
  std::erase(*names, name);
  return write_salt_index(store, *names);
}

Result<void> clear_ticket_salts(vault::SecretStore& store) {
  auto names = read_salt_index(store);
  if (!names) return error(std::move(names).error());
  // Each delete rewrites the index, and the final remove also drops any non-salt names still
  // listed.
  for (const std::string& n : salt_names_to_drop(*names, false, 0))
    if (auto r = delete_ticket_salt(store, n); !r) return r;
  return store.remove(kSaltIndexName);
}

SaltResult ticket_salt(vault::SecretStore& store, std::uint32_t epoch, bool create,
                       std::uint64_t now) {
  // Same as the overload below, drawing the salt from the operating system's random source.
  pelk::OsRandom os;
  return ticket_salt(store, epoch, create, now, os);
}

SaltResult ticket_salt(vault::SecretStore& store, std::uint32_t epoch, bool create,
                       std::uint64_t now, pelk::RandomSource& random) {
  auto store_failure = [](std::string text) {
    return pelk::unexpected(SaltFailure::store(std::move(text)));
  };
  const std::string name = salt_entry_name(epoch);
  // Unsigned wrap-around makes this a range test: with now = 10, epochs 9, 10 and 11 give 0, 1 and
  // 2. Epoch 12 gives 3, and epoch 8 wraps to a huge value, so both fail.
  const bool creatable = create && static_cast<std::uint64_t>(epoch) + 1 - now < 3;

  if (creatable) {
    auto names = read_salt_index(store);
    if (!names) return store_failure(std::move(names).error());
    // The minimum epoch - 1 keeps the previous period's salt. With epoch 10, salts 0 to 8 and
    // malformed names are deleted.
    for (const std::string& n : stale_salt_names(*names, static_cast<std::int64_t>(epoch) - 1))
      if (auto r = delete_ticket_salt(store, n); !r) return store_failure(std::move(r).error());
  }

  {
    auto stored = store.get(name);
    if (!stored) return store_failure(std::move(stored).error());
    if (*stored) {
      // A valid stored salt is returned even when creatable is false.
      if (is_valid_salt(**stored)) return pelk::crypto::Key32(pelk::FixedView<32>(**stored));
      // A wrong-length or all-zero value is deleted and then handled as if missing.
      if (auto r = delete_ticket_salt(store, name); !r) return store_failure(std::move(r).error());
    }
  }

  if (!creatable) return pelk::unexpected(SaltFailure::not_creatable());

  pelk::crypto::Key32 salt;
  random.draw(salt.span());

  auto names = read_salt_index(store);
  if (!names) return store_failure(std::move(names).error());
  // The name is listed before the entry is written, so any entry that does get stored can already
  // be found by prune and clear.
  if (!contains(*names, name)) {
    names->push_back(name);
    if (auto r = write_salt_index(store, *names); !r) return store_failure(std::move(r).error());
  }
  if (auto r = store.set(name, salt); !r) return store_failure(std::move(r).error());

  auto back = store.get(name);
  if (!back) return store_failure(std::move(back).error());
  if (!*back) return pelk::unexpected(SaltFailure::read_back());
  // The value read back must match what was drawn; otherwise the entry is deleted (ignoring that
  // outcome) and read_back is reported.
  if ((*back)->size() == 32 && sodium_memcmp((*back)->data(), salt.data(), 32) == 0) return salt;
  (void)delete_ticket_salt(store, name);
  return pelk::unexpected(SaltFailure::read_back());
}

Result<void> prune_ticket_salts(vault::SecretStore& store, bool has_account, std::uint64_t now) {
  auto names = read_salt_index(store);
  if (!names) return error(std::move(names).error());
  // Example: now = 5 gives minimum 4, so with an account epochs 0 to 3 are dropped and 4 onward
  // stay.
  for (const std::string& n :
       salt_names_to_drop(*names, has_account, static_cast<std::int64_t>(now - 1)))
    if (auto r = delete_ticket_salt(store, n); !r) return r;
  return {};
}

}  // namespace velquin::core_module
