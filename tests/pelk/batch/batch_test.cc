// verify_many and talk_open_lines: framing faults of both formats in one
// table, then the per-item results.
#include "pelk/batch/batch.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/hash.h"

namespace pelk::batch {
namespace {

void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::array<std::uint8_t, 32> filled(std::uint8_t v) {
  std::array<std::uint8_t, 32> a;
  a.fill(v);
  return a;
}

// VerifyBuilder writes a VerifyManyRequest.
struct VerifyBuilder {
  Bytes items;
  std::uint32_t count = 0;

  VerifyBuilder& raw(ByteView key, ByteView sig, ByteView msg) {
    append(items, key);
    append(items, sig);
    put32(items, static_cast<std::uint32_t>(msg.size()));
    append(items, msg);
    ++count;
    return *this;
  }
  VerifyBuilder& signed_by(std::uint8_t seed_byte, const std::string& msg) {
    const auto seed = filled(seed_byte);
    const auto sig = crypto::ed25519_sign(seed, as_bytes(msg));
    return raw(crypto::ed25519_public(seed), sig, as_bytes(msg));
  }
  Bytes build(std::optional<std::uint32_t> claimed = std::nullopt) const {
    Bytes b;
    put32(b, claimed.value_or(count));
    append(b, items);
    return b;
  }
};

// LinesBuilder writes a TalkLinesRequest.
struct LinesBuilder {
  std::vector<std::array<std::uint8_t, 32>> keys;
  std::array<std::uint8_t, 32> line_set = filled(0x5e);
  Bytes lines;
  std::uint32_t count = 0;

  static Bytes seal_line(const std::array<std::uint8_t, 32>& key, ByteView line_set,
                         const std::string& plain, std::uint8_t nonce_byte = 7) {
    const crypto::Key32 line_key = crypto::hkdf32(key, std::nullopt, as_bytes("pelk-talk-msg-v1"));
    const ByteView label = as_bytes("pelk-talk-line-v1");
    Bytes ad(label.begin(), label.end());
    ad.push_back(0);
    append(ad, line_set);
    std::array<std::uint8_t, 24> nonce;
    nonce.fill(nonce_byte);
    Bytes line(nonce.begin(), nonce.end());
    append(line, crypto::seal(line_key, nonce, ad, as_bytes(plain)));
    return line;
  }
  LinesBuilder& raw(ByteView line, std::optional<std::uint32_t> len = std::nullopt) {
    put32(lines, len.value_or(static_cast<std::uint32_t>(line.size())));
    append(lines, line);
    ++count;
    return *this;
  }
  LinesBuilder& line(const std::array<std::uint8_t, 32>& key, const std::string& plain) {
    return raw(seal_line(key, line_set, plain));
  }
  Bytes build(std::optional<std::uint32_t> claimed_keys = std::nullopt,
              std::optional<std::uint32_t> claimed_lines = std::nullopt) const {
    Bytes b;
    put32(b, claimed_keys.value_or(static_cast<std::uint32_t>(keys.size())));
    for (const auto& k : keys) append(b, k);
    append(b, line_set);
    put32(b, claimed_lines.value_or(count));
    append(b, lines);
    return b;
  }
};

Bytes cut(Bytes b, std::size_t n) {
  b.resize(b.size() - n);
  return b;
}
Bytes plus(Bytes b, std::uint8_t extra) {
  b.push_back(extra);
  return b;
}

TEST(BatchFraming, FaultsGive18AndNoReply) {
  VerifyBuilder two;
  two.signed_by(1, "one").signed_by(2, "two");
  Bytes long_message;  // a message of 1048577 bytes, all present
  {
    VerifyBuilder v;
    v.raw(filled(1), Bytes(64, 0), Bytes(kMaxMessage + 1, 'x'));
    long_message = v.build();
  }
  Bytes count_20001;
  put32(count_20001, kMaxItems + 1);

  LinesBuilder lines;
  lines.keys = {filled(1), filled(2)};
  lines.line(filled(1), "hello").line(filled(2), "there");
  Bytes keys_65;
  put32(keys_65, kMaxKeys + 1);
  keys_65.resize(4 + 65 * 32 + 36);
  LinesBuilder past_end;
  past_end.raw(Bytes(50, 1), 51);  // announces one byte more than it holds

  enum Format { kVerify, kLines };
  struct Case {
    std::string name;
    Format format;
    Bytes request;
  } cases[] = {
      {"verify: empty", kVerify, {}},
      {"verify: 3 bytes", kVerify, {0, 0, 0}},
      {"verify: count 20001", kVerify, count_20001},
      {"verify: count above the items", kVerify, two.build(3)},
      {"verify: item cut in its key", kVerify, cut(two.build(), two.items.size() - 10)},
      {"verify: item cut in its length", kVerify, cut(two.build(), 3 + 3)},
      {"verify: message cut", kVerify, cut(two.build(), 1)},
      {"verify: message of 1048577 bytes", kVerify, long_message},
      {"verify: trailing byte", kVerify, plus(two.build(), 0)},
      {"verify: count below the items", kVerify, two.build(1)},
      {"lines: empty", kLines, {}},
      {"lines: 3 bytes", kLines, {0, 0, 0}},
      {"lines: 65 keys", kLines, keys_65},
      {"lines: keys missing", kLines, cut(lines.build(), lines.lines.size() + 36 + 1)},
      {"lines: no line-set id", kLines, cut(lines.build(), lines.lines.size() + 4 + 1)},
      {"lines: no line count", kLines, cut(lines.build(), lines.lines.size() + 1)},
      {"lines: line count 20001", kLines, lines.build(std::nullopt, kMaxLines + 1)},
      {"lines: count above the lines", kLines, lines.build(std::nullopt, 3)},
      {"lines: line length cut", kLines, plus(lines.build(std::nullopt, 3), 1)},
      {"lines: line past the end", kLines, past_end.build()},
      {"lines: trailing byte", kLines, plus(lines.build(), 9)},
      {"lines: count below the lines", kLines, lines.build(std::nullopt, 1)},
  };
  for (const Case& c : cases) {
    if (c.format == kVerify) {
      auto r = verify_many(c.request);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), 18u) << c.name;
    } else {
      auto r = talk_open_lines(c.request);
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), 18u) << c.name;
    }
  }
}

TEST(VerifyMany, EmptyRequest) {
  auto r = verify_many(Bytes{0, 0, 0, 0});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(VerifyMany, ResultsPerItem) {
  const auto seed = filled(3);
  const auto pk = crypto::ed25519_public(seed);
  auto sig = crypto::ed25519_sign(seed, as_bytes("message"));
  auto bad_sig = sig;
  bad_sig[10] ^= 1;
  // The identity point as a key with R = identity, S = 0: a check without
  // the small-order refusal would accept it for any message.
  std::array<std::uint8_t, 32> identity{};
  identity[0] = 1;
  Bytes forged(64, 0);
  forged[0] = 1;
  // A non-canonical encoding of the identity (y = p + 1).
  std::array<std::uint8_t, 32> noncanonical;
  noncanonical.fill(0xff);
  noncanonical[0] = 0xee;
  noncanonical[31] = 0x7f;
  const auto empty_sig = crypto::ed25519_sign(seed, {});

  VerifyBuilder v;
  v.raw(pk, sig, as_bytes("message"))            // 1
      .raw(pk, bad_sig, as_bytes("message"))     // 0: altered signature
      .raw(pk, sig, as_bytes("massage"))         // 0: other message
      .raw(identity, forged, as_bytes("x"))      // 0: small-order key
      .raw(noncanonical, forged, as_bytes("x"))  // 0: non-canonical key
      .signed_by(4, "another")                   // 1: still verified after them
      .raw(pk, empty_sig, {})                    // 1: empty message
      .raw(identity, forged, as_bytes("y"))      // 0: a refused key stays refused
      .raw(pk, bad_sig, as_bytes("message"))     // 0: a known key, a bad signature
      .raw(pk, sig, as_bytes("message"));        // 1
  auto r = verify_many(v.build());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Bytes{1, 0, 0, 0, 0, 1, 1, 0, 0, 1}));
}

TEST(VerifyMany, LongestMessage) {
  const auto seed = filled(9);
  const Bytes msg(kMaxMessage, 'm');
  VerifyBuilder v;
  v.raw(crypto::ed25519_public(seed), crypto::ed25519_sign(seed, msg), msg);
  auto r = verify_many(v.build());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Bytes{1});
}

// A batch big enough to be shared among workers answers item for item as
// the single check does: keys repeated and new, bad signatures, and keys
// with a torsion component (a point of order 8 added), which the strict
// check refuses wherever they fall.
TEST(VerifyMany, ManyItemsMatchSingleChecks) {
  // A point of order 8 (RFC 8032 curve, encoded).
  const std::array<std::uint8_t, 32> order8 = {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f,
                                               0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
                                               0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6,
                                               0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a};
  VerifyBuilder v;
  std::vector<std::uint8_t> want;
  for (std::uint32_t i = 0; i < 600; ++i) {
    const auto seed = filled(static_cast<std::uint8_t>(i % 41));
    auto pk = crypto::ed25519_public(seed);
    const std::string msg = "item " + std::to_string(i);
    auto sig = crypto::ed25519_sign(seed, as_bytes(msg));
    if (i % 7 == 3) sig[40] ^= 2;
    if (i % 11 == 5) {
      std::array<std::uint8_t, 32> mixed;
      ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), pk.data(), order8.data()), 0);
      pk = mixed;
    }
    v.raw(pk, sig, as_bytes(msg));
    want.push_back(crypto::ed25519_verify(pk, as_bytes(msg), sig) ? 1 : 0);
  }
  auto r = verify_many(v.build());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Bytes(want.begin(), want.end()));
  EXPECT_EQ(std::count(want.begin(), want.end(), 1), 600 - 86 - 55 + 8);
}

// reply_entry: 0x01 | index | length (LE) | plaintext.
Bytes opened(std::uint8_t index, const std::string& plain) {
  Bytes b = {1, index};
  put32(b, static_cast<std::uint32_t>(plain.size()));
  append(b, as_bytes(plain));
  return b;
}

TEST(TalkOpenLines, ResultsPerLine) {
  const auto k0 = filled(10), k1 = filled(11), k2 = filled(12), stranger = filled(13);
  LinesBuilder req;
  req.keys = {k0, k1, k2, k1};  // k1 twice: the lower index wins
  const std::string big(65560, 'b');
  req.line(k1, "second key")
      .line(stranger, "nobody")
      .raw(Bytes(39, 0))  // too short: skipped unopened
      .raw(LinesBuilder::seal_line(k0, filled(0x11), "other set"))
      .line(k0, "")          // L = 40
      .raw(Bytes(65601, 0))  // too long: skipped unopened
      .line(k2, big)         // L = 65600
      .line(k0, "first key");
  auto r = talk_open_lines(req.build());
  ASSERT_TRUE(r);
  Bytes want = opened(1, "second key");
  want.push_back(0);
  want.push_back(0);
  want.push_back(0);
  append(want, opened(0, ""));
  want.push_back(0);
  append(want, opened(2, big));
  append(want, opened(0, "first key"));
  EXPECT_EQ(Bytes(r->begin(), r->end()), want);
}

TEST(TalkOpenLines, NoKeysAndNoLines) {
  LinesBuilder none;
  none.line(filled(1), "a").line(filled(2), "b");
  auto r = talk_open_lines(none.build());
  ASSERT_TRUE(r);
  EXPECT_EQ(Bytes(r->begin(), r->end()), (Bytes{0, 0}));

  LinesBuilder empty;
  empty.keys = {filled(1)};
  auto e = talk_open_lines(empty.build());
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
}

TEST(TalkOpenLines, SixtyFourKeysLastOneOpens) {
  LinesBuilder req;
  for (int i = 0; i < 64; ++i) req.keys.push_back(filled(static_cast<std::uint8_t>(100 + i)));
  req.line(req.keys.back(), "last");
  auto r = talk_open_lines(req.build());
  ASSERT_TRUE(r);
  EXPECT_EQ(Bytes(r->begin(), r->end()), opened(63, "last"));
}

}  // namespace
}  // namespace pelk::batch
