/*
 * Checks the Keccak sponge in its SHA3-256, SHA3-512, SHAKE128 and SHAKE256 forms against FIPS 202
 * known answers, absorbed both in one call and piece by piece. It then checks SHAKE's streaming
 * behaviour: repeated squeezes, whole-block squeezes, reset, the seed-expansion helpers and the
 * four-way ShakeX4. Each expectation is either a fixed digest or the output of the one-shot or
 * single-sponge path, compared byte for byte.
 */
#include "pelk/pq/keccak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelk/crypto/shake.h"
#include "pq/keccak_x4.h"
#include "test_util.h"

namespace pelk::pq {
namespace {

using test::from_hex;

enum class Fn { kSha3_256, kSha3_512, kShake128, kShake256 };

struct KnownAnswer {
  const char* name;
  Fn fn;
  Bytes message;
  const char* digest;
};

// FIPS 202 examples: the empty message, "abc", the 448-bit message and the
// 1600-bit message of 200 bytes 0xA3 (longer than every rate).
Bytes a3x200() {
  return Bytes(200, 0xA3);
}
Bytes text(const char* s) {
  std::string_view v(s);
  return Bytes(v.begin(), v.end());
}

std::vector<KnownAnswer> known_answers() {
  return {
      {"sha3_256_empty",
       Fn::kSha3_256,
       {},
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"sha3_256_abc", Fn::kSha3_256, text("abc"),
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"sha3_256_448", Fn::kSha3_256,
       text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
      {"sha3_256_a3x200", Fn::kSha3_256, a3x200(),
       "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
      {"sha3_512_abc", Fn::kSha3_512, text("abc"),
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
       "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
      {"sha3_512_a3x200", Fn::kSha3_512, a3x200(),
       "e76dfad22084a8b1467fcf2ffa58361bec7628edf5f3fdc0e4805dc48caeeca8"
       "1b7c13c30adf52a3659584739a2df46be589c51ca1a4a8416df6545a1ce8ba00"},
      {"shake128_empty",
       Fn::kShake128,
       {},
       "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
      {"shake128_a3x200", Fn::kShake128, a3x200(),
       "131ab8d2b594946b9c81333f9bb6e0ce75c3b93104fa3469d3917457385da037"},
      {"shake256_empty",
       Fn::kShake256,
       {},
       "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
       "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be"},
      {"shake256_a3x200", Fn::kShake256, a3x200(),
       "cd8a920ed141aa0407a22d59288652e9d9f1a7ee0c1e7c1ca699424da84a904d"
       "2d700caae7396ece96604440577da4f3aa22aeb8857f961c4cd8e06f0ae6610b"},
  };
}

// out_len comes from the expected digest; for SHA3 it must be 32 or 64 to fill the fixed-size
// span, while SHAKE fills whatever length it is given.
Bytes one_shot(Fn fn, ByteView msg, std::size_t out_len) {
  Bytes out(out_len);
  switch (fn) {
    case Fn::kSha3_256:
      sha3_256(std::span<std::uint8_t, 32>(out.data(), 32), msg);
      break;
    case Fn::kSha3_512:
      sha3_512(std::span<std::uint8_t, 64>(out.data(), 64), msg);
      break;
    case Fn::kShake128:
      shake128(out, msg);
      break;
    case Fn::kShake256:
      shake256(out, msg);
      break;
  }
  return out;
}

class KeccakKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(KeccakKnownAnswer, OneShotMatches) {
  const auto& ka = GetParam();
  // The digest's hex sets the output length, e.g. 32 bytes for both SHAKE128 entries.
  const Bytes want = from_hex(ka.digest);
  EXPECT_EQ(hex_lower(one_shot(ka.fn, ka.message, want.size())), ka.digest);
}

// Absorbing in uneven pieces gives the same digest as one absorb.
TEST_P(KeccakKnownAnswer, PiecewiseAbsorbMatches) {
  const auto& ka = GetParam();
  const Bytes want = from_hex(ka.digest);
  // The piece sizes straddle the rates, so pieces end before, on and after block boundaries. 71 is
  // one under SHA3-512's 72, 136 equals the SHA3-256 and SHAKE256 rate, and 169 is one over
  // SHAKE128's 168.
  for (std::size_t piece : {1u, 7u, 71u, 136u, 169u}) {
    // 0x06 is the SHA3 padding byte and 0x1F the SHAKE one; the rate alone cannot separate
    // SHA3-256 from SHAKE256, both being 136.
    Sponge sponge = ka.fn == Fn::kSha3_256   ? Sponge(kSha3_256Rate, 0x06)
                    : ka.fn == Fn::kSha3_512 ? Sponge(kSha3_512Rate, 0x06)
                    : ka.fn == Fn::kShake128 ? Sponge(kShake128Rate, 0x1F)
                                             : Sponge(kShake256Rate, 0x1F);
    // The last piece is cut to what remains; for the empty message nothing is absorbed and the
    // squeeze alone pads.
    for (std::size_t off = 0; off < ka.message.size(); off += piece)
      sponge.absorb(ByteView(ka.message).subspan(off, std::min(piece, ka.message.size() - off)));
    Bytes got(want.size());
    sponge.squeeze(got);
    EXPECT_EQ(got, want) << "piece " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Fips202, KeccakKnownAnswer, ::testing::ValuesIn(known_answers()),
                         [](const auto& info) { return std::string(info.param.name); });

// Squeezing many times continues one output stream, across block
// boundaries and in whole blocks.
TEST(Shake, RepeatedSqueezeContinuesTheStream) {
  const Bytes msg = from_hex("00010203");
  // 3 * 168 + 50 = 554 bytes: three whole blocks and a partial one.
  Bytes whole(3 * kShake128Rate + 50);
  shake128(whole, msg);

  // 168 matches a block exactly, 200 crosses a boundary each step, and 1 and 5 end mid-block.
  for (std::size_t piece : {1u, 5u, 100u, 168u, 200u}) {
    Shake128 x;
    x.absorb(msg);
    Bytes got;
    while (got.size() < whole.size()) {
      Bytes part(std::min(piece, whole.size() - got.size()));
      x.squeeze(part);
      append(got, part);
    }
    EXPECT_EQ(got, whole) << "piece " << piece;
  }

  Shake128 blocks;
  blocks.absorb(msg);
  Bytes got(3 * kShake128Rate);
  // squeeze_blocks writes whole rate-sized blocks; the later squeeze must carry on exactly where
  // the third block ended.
  blocks.squeeze_blocks(got.data(), 1);
  blocks.squeeze_blocks(got.data() + kShake128Rate, 2);
  Bytes tail(50);
  blocks.squeeze(tail);
  append(got, tail);
  EXPECT_EQ(got, whole);
}

TEST(Shake, ResetStartsAFreshMessage) {
  Shake256 x;
  x.absorb(text("abc"));
  Bytes ignored(10);
  x.squeeze(ignored);
  // Reset returns to an empty message, so the output is SHAKE256 of the empty message, not a
  // continuation of "abc".
  x.reset();
  Bytes got(64);
  x.squeeze(got);
  EXPECT_EQ(hex_lower(got),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
            "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be");
}

TEST(Shake, SeedExpansionIsAPrefixOfShake256) {
  const Bytes a = text("pelk");
  const Bytes b = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes joined = a;
  append(joined, b);
  Bytes want(96);
  shake256(want, joined);

  // shake256_64(a, b) hashes a and b as if joined and gives the first 64 bytes of the stream
  // shake256_96 returns in full.
  const auto x64 = crypto::shake256_64(a, b);
  EXPECT_EQ(Bytes(x64.data(), x64.data() + 64), Bytes(want.begin(), want.begin() + 64));
  const auto x96 = crypto::shake256_96(joined);
  EXPECT_EQ(Bytes(x96.data(), x96.data() + 96), want);
}

// The four-way sponge gives each lane what the single sponge gives its
// input: both rates, inputs shorter than a block, of a whole block and of
// several blocks, four different inputs at once.
TEST(ShakeX4, EachLaneMatchesTheSingleSponge) {
  for (const std::size_t rate : {kShake128Rate, kShake256Rate}) {
    // Lengths cover empty, below a block, one under, exactly and one over a block, and more than
    // two blocks.
    for (const std::size_t len : {std::size_t{0}, std::size_t{33}, std::size_t{66}, rate - 1, rate,
                                  rate + 1, 2 * rate + 7}) {
      Bytes in[4];
      for (int k = 0; k < 4; ++k) {
        in[k].resize(len);
        // in[k][i] = i*7 + k, so the lanes differ in every byte and a lane mix-up would show.
        for (std::size_t i = 0; i < len; ++i) in[k][i] = static_cast<std::uint8_t>(i * 7 + k);
      }
      ShakeX4 x4(rate);
      const std::uint8_t* ins[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
      x4.absorb_once(ins, len);
      Bytes out[4];
      for (auto& o : out) o.resize(3 * rate);
      std::uint8_t* outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
      x4.squeeze_blocks(outs, 2);
      std::uint8_t* more[4] = {outs[0] + 2 * rate, outs[1] + 2 * rate, outs[2] + 2 * rate,
                               outs[3] + 2 * rate};
      // One more block after two must continue each lane's stream, matching three blocks from the
      // single sponge.
      x4.squeeze_blocks(more, 1);
      for (int k = 0; k < 4; ++k) {
        // The single sponge uses the SHAKE padding byte 0x1F, so each lane must be a plain SHAKE
        // stream at that rate.
        Sponge one(rate, 0x1F);
        one.absorb(in[k]);
        Bytes want(3 * rate);
        one.squeeze(want);
        EXPECT_EQ(out[k], want) << "rate " << rate << " length " << len << " lane " << k;
      }
    }
  }
}

}  // namespace
}  // namespace pelk::pq
