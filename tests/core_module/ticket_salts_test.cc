/*
 * Tests ticket-salt handling over an in-memory vault: turning milliseconds into periods, parsing
 * salt entry names and choosing which to drop, the JSON index that lists the entries, and
 * ticket_salt, which reads, creates, replaces or refuses the 32-byte salt of an epoch. The helpers
 * seed entries together with their index, so each test starts from a known store.
 * MemoryStore::refuse makes one operation on one name fail with a given text. The tests show that
 * entries and index change together: deleting, pruning, clearing or failing a read-back removes
 * both the entry and its listed name, and an empty list removes the index itself.
 */
#include "core_module/ticket_salts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelk/fault.h"
#include "vault/memory_store.h"

namespace velquin::core_module {
namespace {

using Names = std::vector<std::string>;
using vault::MemoryStore;

// Milliseconds in one day, 24 × 60 × 60 × 1000.
constexpr std::int64_t kDayMs = 86'400'000;

pelk::Bytes bytes_of(std::string_view s) {
  return pelk::Bytes(s.begin(), s.end());
}
pelk::Bytes filled(std::size_t n, std::uint8_t v) {
  return pelk::Bytes(n, v);
}

std::string index_text(MemoryStore& store) {
  auto v = store.get(kSaltIndexName);
  if (!v || !*v) return "<none>";
  return std::string((*v)->begin(), (*v)->end());
}

// Seeds a store with salts of the given epochs, listed in the index.
void seed_salts(MemoryStore& store, const std::vector<std::uint32_t>& epochs) {
  Names names;
  for (std::uint32_t e : epochs) {
    // Each seeded value is 32 bytes of e + 1; for example, epoch 7 gets 32 bytes of 8.
    names.push_back(salt_entry_name(e));
    ASSERT_TRUE(store.set(names.back(), filled(32, static_cast<std::uint8_t>(e + 1))));
  }
  ASSERT_TRUE(write_salt_index(store, names));
}

TEST(PeriodClock, Dates) {
  struct Case {
    const char* when;
    std::int64_t ms;
    std::uint64_t period;
  };
  // The rows fit 30-day periods counted from day 20727, with anything earlier held at 0. Day 20756
  // and its last millisecond are still period 0, day 20757 starts period 1, and day 20727 + 300
  // gives 300 / 30 = 10.
  const Case cases[] = {
      {"1970-01-01", 0, 0},
      {"before 1970", -5, 0},
      {"2026-09-30T23:59:59Z", 20727 * kDayMs - 1000, 0},
      {"2026-10-01T00:00:00Z", 20727 * kDayMs, 0},
      {"2026-10-30T23:59:59.999Z", 20757 * kDayMs - 1, 0},
      {"2026-10-31 (day 20757)", 20757 * kDayMs, 1},
      {"day 20727 + 300", (20727 + 300) * kDayMs, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(period_at(c.ms), c.period);
  }
}

TEST(ParseSaltName, Table) {
  using K = ParsedSaltName::Kind;
  struct Case {
    const char* name;
    K kind;
    std::int64_t epoch;
  };
  // An epoch name is the exact, case-sensitive prefix "ticketSalt.", then decimal digits (leading
  // zeros allowed), then at most one ".part". A 19-digit number is bad even though it fits in
  // int64, while 18 digits parse. Empty digits, signs, trailing letters and a doubled suffix are
  // bad_number, and anything without the dotted prefix is not_salt.
  const Case cases[] = {
      {"ticketSalt.12", K::epoch, 12},
      {"ticketSalt.0012", K::epoch, 12},
      {"ticketSalt.12.part", K::epoch, 12},
      {"ticketSalt.0", K::epoch, 0},
      {"ticketSalt.999999999999999999", K::epoch, 999999999999999999},
      {"ticketSalt.1234567890123456789", K::bad_number, 0},
      {"ticketSalt..part", K::bad_number, 0},
      {"ticketSalt.", K::bad_number, 0},
      {"ticketSalt.-1", K::bad_number, 0},
      {"ticketSalt.+1", K::bad_number, 0},
      {"ticketSalt.1a", K::bad_number, 0},
      {"ticketSalt.12.part.part", K::bad_number, 0},
      {"ticketSalt-index-v1", K::not_salt, 0},
      {"ticketSalt", K::not_salt, 0},
      {"TicketSalt.1", K::not_salt, 0},
      {"other", K::not_salt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedSaltName p = parse_salt_name(c.name);
    EXPECT_EQ(p.kind, c.kind);
    // The epoch is only meaningful for the epoch kind, so it is not checked for the others.
    if (c.kind == K::epoch) {
      EXPECT_EQ(p.epoch, c.epoch);
    }
  }
}

TEST(StaleSaltNames, ChoosesBadAndOldSaltsOnly) {
  // At 5, the result is every salt whose epoch is below 5, including a ".part" name by its epoch,
  // plus every bad number, in input order; "other" is not a salt and always stays. At -1 no epoch
  // is below, so only the bad number is chosen.
  const Names names = {"ticketSalt.3", "other", "ticketSalt.x", "ticketSalt.5",
                       "ticketSalt.4.part"};
  EXPECT_EQ(stale_salt_names(names, 5),
            (Names{"ticketSalt.3", "ticketSalt.x", "ticketSalt.4.part"}));
  EXPECT_EQ(stale_salt_names(names, -1), (Names{"ticketSalt.x"}));
  // With an account at 4 the result equals stale_salt_names at 4: 3 and x go, while 4.part stays.
  // Without an account every salt name goes whatever its epoch, and only "other" is kept.
  EXPECT_EQ(salt_names_to_drop(names, true, 4), (Names{"ticketSalt.3", "ticketSalt.x"}));
  EXPECT_EQ(salt_names_to_drop(names, false, 100),
            (Names{"ticketSalt.3", "ticketSalt.x", "ticketSalt.5", "ticketSalt.4.part"}));
}

TEST(SaltIndex, AbsentIsEmptyAndEmptyDeletes) {
  MemoryStore store;
  auto names = read_salt_index(store);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  // The index is a compact JSON array with the quote escaped, and it stores any name, even one
  // that is not a salt.
  ASSERT_TRUE(write_salt_index(store, {"ticketSalt.1", "x\"y"}));
  EXPECT_EQ(index_text(store), R"(["ticketSalt.1","x\"y"])");
  auto back = read_salt_index(store);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Names{"ticketSalt.1", "x\"y"}));
  // An empty list removes the index entry instead of storing "[]".
  ASSERT_TRUE(write_salt_index(store, {}));
  EXPECT_FALSE(store.contains(kSaltIndexName));
}

TEST(SaltIndex, ReadsOnlyAnArrayOfStrings) {
  struct Case {
    const char* value;
    bool ok;
  };
  // Whitespace around tokens is accepted. Trailing text, an object, a non-string element, an
  // unclosed array, an empty value and a bare string are all rejected with the same fixed prefix.
  const Case cases[] = {
      {" [\"a\" , \"b\"]\n", true},
      {"[]", true},
      {"[\"a\"] x", false},
      {"{\"a\":1}", false},
      {"[1]", false},
      {"[\"a\"", false},
      {"", false},
      {"\"a\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    MemoryStore store;
    ASSERT_TRUE(store.set(kSaltIndexName, bytes_of(c.value)));
    auto r = read_salt_index(store);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().rfind("소금 이름 목록을 읽지 못했습니다: ", 0), 0u) << r.error();
    }
  }
}

TEST(SaltIndex, StoreErrorsPassThrough) {
  MemoryStore store;
  // A refused get passes the store's own text through unchanged, without the parse-error prefix.
  store.refuse(MemoryStore::Op::get, std::string(kSaltIndexName), "locked");
  auto r = read_salt_index(store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "locked");
}

TEST(DeleteTicketSalt, LastNameDeletesTheIndex) {
  MemoryStore store;
  // Deleting removes both the entry and its name; once the last name goes, the index goes too and
  // the store is empty.
  seed_salts(store, {3, 4});
  ASSERT_TRUE(delete_ticket_salt(store, "ticketSalt.3"));
  EXPECT_EQ(index_text(store), R"(["ticketSalt.4"])");
  EXPECT_FALSE(store.contains("ticketSalt.3"));
  ASSERT_TRUE(delete_ticket_salt(store, "ticketSalt.4"));
  EXPECT_FALSE(store.contains(kSaltIndexName));
  EXPECT_TRUE(store.names().empty());
}

TEST(ClearTicketSalts, LeavesOtherNamesAlone) {
  MemoryStore store;
  ASSERT_TRUE(store.set("other", filled(3, 1)));
  ASSERT_TRUE(store.set("ticketSalt.4", filled(32, 1)));
  // The index lists "other", yet clearing removes only the salt-named entries and the index, so
  // the "other" entry survives.
  ASSERT_TRUE(write_salt_index(store, {"other", "ticketSalt.4"}));
  ASSERT_TRUE(clear_ticket_salts(store));
  EXPECT_EQ(store.names(), (Names{"other"}));
}

class TicketSaltAtTen : public ::testing::Test {
 protected:
  // The current period used by every test in this fixture.
  static constexpr std::uint64_t kNow = 10;
  MemoryStore store_;
};

TEST_F(TicketSaltAtTen, CreatesOnlyNearThePresent) {
  struct Case {
    std::uint32_t epoch;
    bool creatable;
  };
  // Only epochs within one period of 10 (9, 10 and 11) can be created. A refusal writes nothing,
  // not even the index.
  const Case cases[] = {{8, false}, {9, true}, {10, true}, {11, true}, {12, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    MemoryStore store;
    auto r = ticket_salt(store, c.epoch, true, kNow);
    EXPECT_EQ(static_cast<bool>(r), c.creatable);
    if (!r) {
      EXPECT_EQ(r.error().kind, SaltFailure::Kind::not_creatable);
      EXPECT_TRUE(store.names().empty());
    }
  }
}

TEST_F(TicketSaltAtTen, CreatedSaltIsStoredListedAndReused) {
  // Bytes 1 to 32, so the returned salt can be compared byte for byte with what was drawn.
  pelk::Bytes drawn(32);
  for (std::size_t i = 0; i < 32; ++i) drawn[i] = static_cast<std::uint8_t>(i + 1);
  pelk::FixedRandom random(drawn);
  auto made = ticket_salt(store_, 10, true, kNow, random);
  ASSERT_TRUE(made);
  EXPECT_EQ(pelk::Bytes(made->data(), made->data() + 32), drawn);
  EXPECT_EQ(index_text(store_), R"(["ticketSalt.10"])");
  // Finalizing reads it back without creating.
  auto again = ticket_salt(store_, 10, false, kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(pelk::Bytes(again->data(), again->data() + 32), drawn);
  // Exactly 32 bytes were consumed, so the second call drew nothing.
  EXPECT_EQ(random.consumed(), 32u);
}

TEST_F(TicketSaltAtTen, FinalizeWithoutASaltIsNotCreatable) {
  auto r = ticket_salt(store_, 10, false, kNow);
  ASSERT_FALSE(r);
  // A not_creatable failure is reported under the ERR_PELK_TICKET_SALT code.
  EXPECT_EQ(salt_error_text(r.error()),
            "ERR_PELK_TICKET_SALT: 이 기간의 초대 표를 다시 만들 수 없습니다");
}

TEST_F(TicketSaltAtTen, CreatingElevenPrunesNineAndBelow) {
  seed_salts(store_, {7, 9, 10});
  // The index is overwritten with raw text that lists "other", a name with no entry, to show that
  // pruning keeps names that are not salts.
  ASSERT_TRUE(store_.set(kSaltIndexName,
                         bytes_of(R"(["ticketSalt.7","ticketSalt.9","other","ticketSalt.10"])")));
  // Creating epoch 11 prunes epochs below 10, so 7 and 9 are removed. "other" keeps its place and
  // the new name is appended at the end.
  auto r = ticket_salt(store_, 11, true, kNow);
  ASSERT_TRUE(r);
  EXPECT_FALSE(store_.contains("ticketSalt.7"));
  EXPECT_FALSE(store_.contains("ticketSalt.9"));
  EXPECT_TRUE(store_.contains("ticketSalt.10"));
  EXPECT_TRUE(store_.contains("ticketSalt.11"));
  EXPECT_EQ(index_text(store_), R"(["other","ticketSalt.10","ticketSalt.11"])");
}

TEST_F(TicketSaltAtTen, InvalidStoredSaltIsReplacedUnderTheSameName) {
  struct Case {
    const char* what;
    pelk::Bytes stored;
  };
  // All-zero, 31-byte and 33-byte values all count as invalid. With creation allowed, a fresh
  // 32-byte salt replaces each one under the same name, and the index lists it once.
  const Case cases[] = {
      {"all zero", filled(32, 0)}, {"31 bytes", filled(31, 5)}, {"33 bytes", filled(33, 5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore store;
    ASSERT_TRUE(store.set("ticketSalt.10", c.stored));
    ASSERT_TRUE(write_salt_index(store, {"ticketSalt.10"}));
    auto r = ticket_salt(store, 10, true, kNow);
    ASSERT_TRUE(r);
    auto stored = store.get("ticketSalt.10");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->size(), 32u);
    EXPECT_EQ(pelk::Bytes((*stored)->begin(), (*stored)->end()),
              pelk::Bytes(r->data(), r->data() + 32));
    EXPECT_EQ(index_text(store), R"(["ticketSalt.10"])");
  }
}

TEST_F(TicketSaltAtTen, InvalidStoredSaltWithoutCreationIsDeleted) {
  // Without creation, the invalid entry and its index are both deleted and the failure is
  // not_creatable, leaving the store empty.
  ASSERT_TRUE(store_.set("ticketSalt.10", filled(32, 0)));
  ASSERT_TRUE(write_salt_index(store_, {"ticketSalt.10"}));
  auto r = ticket_salt(store_, 10, false, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SaltFailure::Kind::not_creatable);
  EXPECT_TRUE(store_.names().empty());
}

TEST_F(TicketSaltAtTen, StoreFailuresCarryTheStoresText) {
  // The refused set's text appears after the ERR_PELK_VAULT code, unchanged.
  store_.refuse(MemoryStore::Op::set, "ticketSalt.10",
                "키체인에 쓰지 못했습니다(ticketSalt.10): denied");
  auto r = ticket_salt(store_, 10, true, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(salt_error_text(r.error()),
            "ERR_PELK_VAULT: 키체인에 쓰지 못했습니다(ticketSalt.10): denied");
}

// A store that keeps something other than what was written.
class GarblingStore : public MemoryStore {
 public:
  // Every salt-prefixed name gets 32 bytes of 0x55 instead of the written value, so the read-back
  // differs from what was drawn; other names are stored as given.
  Result<void> set(std::string_view name, pelk::ByteView value) override {
    if (name.rfind("ticketSalt.", 0) == 0) return MemoryStore::set(name, filled(32, 0x55));
    return MemoryStore::set(name, value);
  }
};

TEST(TicketSalt, ReadBackMismatchIsCode99AndDeletesTheEntry) {
  GarblingStore store;
  // Epoch 0 at period 0 is creatable, so the only failure here is the read-back. It yields the
  // read_back kind and the generic code-99 text, and it removes both the entry and the index.
  auto r = ticket_salt(store, 0, true, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SaltFailure::Kind::read_back);
  EXPECT_EQ(salt_error_text(r.error()), "ERR_PELK_CORE_99: Internal security core error");
  EXPECT_FALSE(store.contains("ticketSalt.0"));
  EXPECT_FALSE(store.contains(kSaltIndexName));
}

TEST(TicketSalt, FailingRandomSourceIsAFault) {
  MemoryStore store;
  pelk::FixedRandom empty(pelk::Bytes{});
  // An exhausted random source throws pelk::Fault out of ticket_salt instead of returning a
  // failure.
  EXPECT_THROW((void)ticket_salt(store, 0, true, 0, empty), pelk::Fault);
}

TEST(PruneTicketSalts, WithoutAccountEverySaltGoes) {
  MemoryStore store;
  seed_salts(store, {1, 5, 6});
  // Without an account every salt goes, including the current period's, and so does the index.
  ASSERT_TRUE(prune_ticket_salts(store, false, 6));
  EXPECT_TRUE(store.names().empty());
}

TEST(PruneTicketSalts, WithAccountOnlyOlderThanThePreviousPeriod) {
  MemoryStore store;
  seed_salts(store, {1, 5, 6});
  // At 6 with an account, 5 and 6 stay and only 1 is removed.
  ASSERT_TRUE(prune_ticket_salts(store, true, 6));
  EXPECT_EQ(index_text(store), R"(["ticketSalt.5","ticketSalt.6"])");
  EXPECT_FALSE(store.contains("ticketSalt.1"));
}

TEST(PruneTicketSalts, WithAccountAtZeroOnlyBadNumbers) {
  MemoryStore store;
  seed_salts(store, {0, 1});
  // At 0 with an account, no epoch is old enough, so only the bad-number name is removed from the
  // index.
  ASSERT_TRUE(
      store.set(kSaltIndexName, bytes_of(R"(["ticketSalt.0","ticketSalt.x","ticketSalt.1"])")));
  ASSERT_TRUE(prune_ticket_salts(store, true, 0));
  EXPECT_EQ(index_text(store), R"(["ticketSalt.0","ticketSalt.1"])");
}

TEST(PruneTicketSalts, StopsAtTheFirstError) {
  MemoryStore store;
  seed_salts(store, {1, 2});
  // Removing ticketSalt.1 fails, so pruning stops there: ticketSalt.2, listed after it, stays, and
  // the error is the store's text.
  store.refuse(MemoryStore::Op::remove, "ticketSalt.1", "denied");
  auto r = prune_ticket_salts(store, false, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "denied");
  EXPECT_TRUE(store.contains("ticketSalt.2"));
}

}  // namespace
}  // namespace velquin::core_module
