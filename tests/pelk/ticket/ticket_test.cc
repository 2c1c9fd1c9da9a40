// Invitation tickets through the Core, against the VOPRF server of
// tests/support.
#include "pelk/ticket/ticket.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "pelk/core/core.h"
#include "support/voprf_server.h"

namespace pelk::ticket {
namespace {

using core::Core;
using core::Slot;

constexpr std::array<std::uint8_t, 32> kSeed = {
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

// Builds a 32-byte salt with every byte set to b; salt_of(0) is the all-zero salt that
// check_request and ticket_blind refuse with 31.
std::array<std::uint8_t, 32> salt_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> s;
  s.fill(b);
  return s;
}

class TicketTest : public testing::Test {
 protected:
  // Every TEST_F case starts with kSeed in the account slot, so `core` can blind and finalize; the
  // `Core empty` objects made inside cases skip this and model a core with no seed.
  void SetUp() override { ASSERT_TRUE(core.load(Slot::kAccount, kSeed)); }

  // Wraps ticket_blind. On an error it records a non-fatal failure with the code and returns an
  // empty list, so the later size assertions fail cleanly instead of indexing a missing result.
  std::vector<Element> blind(std::uint8_t kind, std::uint32_t epoch,
                             const std::array<std::uint8_t, 32>& salt,
                             const std::vector<std::uint32_t>& ids) {
    auto r = core.ticket_blind(kind, epoch, salt, ids);
    EXPECT_TRUE(r) << (r ? 0 : r.error());
    return r ? *r : std::vector<Element>{};
  }

  Core core;
  // Fixed salt shared by the fixture's cases; AnswerForAnotherSaltFailsTheProof and
  // BlindingIsDeterministicAndSeparated compare it against other salts.
  const std::array<std::uint8_t, 32> salt = salt_of(7);
  // Deliberately unsorted, with a large value, so element i must follow ids[i] rather than any
  // sorted order.
  const std::vector<std::uint32_t> ids = {5, 1, 900, 77};
  // A fresh random server key for each case; no test depends on its value, only on blind, evaluate
  // and finalize agreeing with it.
  const test::VoprfKey server = test::random_key_pair();
};

TEST(TicketRequest, CheckTable) {
  const auto good_salt = salt_of(1);
  const auto zero_salt = salt_of(0);
  // many holds 0..64, which is 65 ids, one past the limit; max64 keeps the first 64, which
  // includes id 0, and is accepted. That shows the bound is 64 inclusive and that 0 is a valid id.
  std::vector<std::uint32_t> many(65);
  for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = i;
  std::vector<std::uint32_t> max64(many.begin(), many.begin() + 64);
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::vector<std::uint32_t> ids;
    bool zero;
    CoreErrorCode want;
  } cases[] = {
      {"kind 0", 0, {1}, false, 31},   {"kind 8", 8, {1}, false, 31},
      {"kind 1", 1, {1}, false, 0},    {"kind 7", 7, {1}, false, 0},
      {"no ids", 1, {}, false, 31},    {"65 ids", 1, many, false, 31},
      {"64 ids", 1, max64, false, 0},  {"equal ids apart", 1, {3, 9, 4, 9}, false, 31},
      {"zero salt", 1, {1}, true, 31},
  };
  for (const Case& c : cases) {
    // The zero flag swaps in the all-zero salt; every other case uses salt_of(1) so that only kind
    // or ids decide the result.
    EXPECT_EQ(check_request(c.kind, c.ids, c.zero ? zero_salt : good_salt), c.want) << c.name;
  }
}

TEST(TicketFormula, InputIsHmacSha256OfLabelAndParams) {
  // The expected bytes show the 9-byte layout: kind, then epoch and id each as 4 big-endian bytes
  // (0x01020304 becomes 1,2,3,4).
  const TicketParams p = ticket_params(3, 0x01020304, 0xa0b0c0d0);
  const TicketParams want = {3, 1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0};
  EXPECT_EQ(p, want);
  const crypto::Key32 seed = ticket_seed(kSeed, salt_of(9));
  // 30 bytes = the 20-byte label, one zero byte at index 20 left by the `= {}` initializer as a
  // separator, then the 9 parameter bytes at 21..29.
  std::uint8_t msg[30] = {};
  std::memcpy(msg, "pelk-ticket-input-v1", 20);
  std::memcpy(msg + 21, p.data(), p.size());
  std::uint8_t mac[32];
  crypto_auth_hmacsha256_state st;
  // The HMAC key is the per-salt ticket seed derived from the account seed, not the account seed
  // itself.
  crypto_auth_hmacsha256_init(&st, seed.data(), 32);
  crypto_auth_hmacsha256_update(&st, msg, sizeof msg);
  crypto_auth_hmacsha256_final(&st, mac);
  const crypto::Secret<32> input = formula::input(seed, p);
  EXPECT_EQ(0, std::memcmp(input.data(), mac, 32));
}

TEST_F(TicketTest, BlindingIsDeterministicAndSeparated) {
  const auto base = blind(2, 10, salt, ids);
  ASSERT_EQ(base.size(), ids.size());
  // A second call with identical arguments must give identical elements, so the blind can depend
  // only on the seed and the arguments.
  EXPECT_EQ(blind(2, 10, salt, ids), base);

  // Salt, kind and epoch reach every element.
  for (const auto& other :
       {blind(2, 10, salt_of(8), ids), blind(3, 10, salt, ids), blind(2, 11, salt, ids)}) {
    ASSERT_EQ(other.size(), base.size());
    // Each element is compared, so a change that altered only some positions would still fail.
    for (std::size_t i = 0; i < base.size(); ++i) EXPECT_NE(other[i], base[i]) << i;
  }
  // One id changes only its own element.
  std::vector<std::uint32_t> changed = ids;
  // ids[2] goes from 900 to 901; only element 2 may change, which ties element i to ids[i] alone.
  changed[2] = 901;
  const auto one = blind(2, 10, salt, changed);
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (i == 2) {
      EXPECT_NE(one[i], base[i]);
    } else {
      EXPECT_EQ(one[i], base[i]);
    }
  }
}

TEST_F(TicketTest, FinalizeAgainstServer) {
  const auto blinded = blind(4, 33, salt, ids);
  const test::VoprfAnswer answer = test::blind_evaluate(server, blinded);
  // The kind, epoch, salt and ids must be the ones that were blinded, because finalize takes no
  // blinded list and must rebuild it from these.
  auto tickets = core.ticket_finalize(4, 33, salt, ids, server.pk, answer.evaluated, answer.proof);
  ASSERT_TRUE(tickets) << tickets.error();
  ASSERT_EQ(tickets->size(), ids.size());
  const crypto::Key32 seed = ticket_seed(kSeed, salt);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Ticket& t = (*tickets)[i];
    const crypto::Secret<32> input = formula::input(seed, ticket_params(4, 33, ids[i]));
    EXPECT_TRUE(std::equal(t.input().begin(), t.input().end(), input.data())) << i;
    // The unblinded output must equal the server's direct evaluation of the ticket input, so
    // finalize fully removes the blind.
    const auto want = test::evaluate(server, t.input());
    EXPECT_TRUE(std::equal(t.output().begin(), t.output().end(), want.begin())) << i;
    // Ticket layout: output (64) then input (32).
    EXPECT_EQ(t.output().data(), t.bytes.data());
    // Pointer equality shows both accessors are views into t.bytes: output at offset 0 and input
    // at offset 64.
    EXPECT_EQ(t.input().data(), t.bytes.data() + 64);
  }
}

TEST_F(TicketTest, RequestRefusedBeforeTheSeed) {
  Core empty;
  const auto zero = salt_of(0);
  const std::vector<std::uint32_t> dup = {1, 1};
  const std::array<std::uint8_t, 64> proof{};
  // Two copies of the valid server key, so the only fault in the finalize call below is the
  // duplicated id list.
  const std::vector<Element> two(2, server.pk);
  // The same malformed requests give 31 on both the seeded and the empty core, so shape checks run
  // before the seed is looked at.
  for (Core* c : {&core, &empty}) {
    auto b1 = c->ticket_blind(0, 1, salt, ids);
    auto b2 = c->ticket_blind(8, 1, salt, ids);
    auto b3 = c->ticket_blind(1, 1, zero, ids);
    auto b4 = c->ticket_blind(1, 1, salt, dup);
    for (auto* r : {&b1, &b2, &b3, &b4}) {
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error(), 31u);
    }
    auto f = c->ticket_finalize(1, 1, salt, dup, server.pk, two, proof);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), 31u);
  }
  // Only a well-formed request reaches the missing-seed check, which reports 1.
  auto none = empty.ticket_blind(1, 1, salt, ids);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), 1u);
}

TEST_F(TicketTest, FinalizeRefusals) {
  const auto blinded = blind(1, 2, salt, ids);
  const test::VoprfAnswer answer = test::blind_evaluate(server, blinded);
  Element identity{};
  Element noncanonical;
  noncanonical.fill(0xff);  // above the field prime
  Element not_a_point = server.pk;
  not_a_point[0] ^= 1;  // a negative (odd) s is never a canonical encoding

  // The proof is split as c in bytes 0..31 and s in bytes 32..63; each variant below spoils one
  // half.
  std::array<std::uint8_t, 64> zero_c = answer.proof;
  std::fill(zero_c.begin(), zero_c.begin() + 32, 0);
  std::array<std::uint8_t, 64> zero_s = answer.proof;
  std::fill(zero_s.begin() + 32, zero_s.end(), 0);
  std::array<std::uint8_t, 64> big_s = answer.proof;
  std::fill(big_s.begin() + 32, big_s.end(), 0xff);
  std::array<std::uint8_t, 64> order_c = answer.proof;
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // This case expects these 32 bytes, placed in the c half, to fail with 33.
  std::copy(order, order + 32, order_c.begin());

  // Copies the real evaluated list with position i replaced, leaving the key and proof intact.
  auto with_eval = [&](std::size_t i, const Element& e) {
    std::vector<Element> v = answer.evaluated;
    v[i] = e;
    return v;
  };
  // Drops the last element, so the count no longer matches ids; that gives 31 even though every
  // point is well formed.
  std::vector<Element> short_list(answer.evaluated.begin(), answer.evaluated.end() - 1);

  struct Case {
    std::string name;
    Element pk;
    std::vector<Element> evaluated;
    std::array<std::uint8_t, 64> proof;
    CoreErrorCode want;
  };
  std::vector<Case> cases = {
      {"one element fewer", server.pk, short_list, answer.proof, 31},
      {"identity key", identity, answer.evaluated, answer.proof, 32},
      {"non-canonical key", noncanonical, answer.evaluated, answer.proof, 32},
      {"invalid key", not_a_point, answer.evaluated, answer.proof, 32},
      {"identity element", server.pk, with_eval(1, identity), answer.proof, 32},
      {"non-canonical element", server.pk, with_eval(3, noncanonical), answer.proof, 32},
      {"zero c", server.pk, answer.evaluated, zero_c, 33},
      {"zero s", server.pk, answer.evaluated, zero_s, 33},
      {"s above order", server.pk, answer.evaluated, big_s, 33},
      {"c equal to order", server.pk, answer.evaluated, order_c, 33},
      {"elements swapped", server.pk, with_eval(0, answer.evaluated[1]), answer.proof, 33},
      {"another server key", test::random_key_pair().pk, answer.evaluated, answer.proof, 33},
  };
  // Flips bits 0, 37, ..., 481, which is 14 positions spread across c and s. For example, bit 37
  // flips byte 4 with mask 0x20. Every flip must fail with 33.
  for (int bit = 0; bit < 512; bit += 37) {
    std::array<std::uint8_t, 64> p = answer.proof;
    p[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    cases.push_back({"proof bit " + std::to_string(bit), server.pk, answer.evaluated, p, 33});
  }
  Core empty;
  for (const Case& c : cases) {
    auto r = core.ticket_finalize(1, 2, salt, ids, c.pk, c.evaluated, c.proof);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    // Malformed points are reported even with no account seed loaded.
    if (c.want == 32 || c.want == 31) {
      auto e = empty.ticket_finalize(1, 2, salt, ids, c.pk, c.evaluated, c.proof);
      ASSERT_FALSE(e) << c.name;
      EXPECT_EQ(e.error(), c.want) << c.name;
    }
  }
  // A well-formed answer without the seed: 1.
  auto e = empty.ticket_finalize(1, 2, salt, ids, server.pk, answer.evaluated, answer.proof);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), 1u);
}

TEST_F(TicketTest, AnswerForAnotherSaltFailsTheProof) {
  const auto blinded = blind(1, 2, salt, ids);
  const test::VoprfAnswer answer = test::blind_evaluate(server, blinded);
  // The answer was made for salt 7. Finalizing with salt 99 rebuilds different blinded elements
  // from those the proof covers, so it fails with 33 and not with a point or count error.
  auto r = core.ticket_finalize(1, 2, salt_of(99), ids, server.pk, answer.evaluated, answer.proof);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), 33u);
}

}  // namespace
}  // namespace pelk::ticket
