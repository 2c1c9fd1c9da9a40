/*
 * Tests the hybrid KEM that pairs ML-KEM with X25519 against the X-Wing vectors, and checks key
 * derivation from a 32-byte seed. It also covers the checks RecipientKey::parse applies to a
 * 1216-byte public key and the encapsulate/decapsulate round trip. Public keys and 1120-byte
 * ciphertexts both end with their 32-byte X25519 part. Bad inputs are built by overwriting that
 * part, or one packed ML-KEM coefficient, in a valid key or ciphertext. A wrong length gives
 * kPqKeyRequired for keys and kMalformedEnvelope for ciphertexts, while a bad value gives
 * kInvalidPublicKey.
 */
#include "pelk/pq/hybrid.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pelk/crypto/shake.h"
#include "pelk/crypto/x25519.h"
#include "pelk/pq/keccak.h"
#include "test_util.h"

namespace pelk::pq {
namespace {

using test::from_hex;

Bytes to_bytes(ByteView v) {
  return Bytes(v.begin(), v.end());
}

FixedView<32> seed_view(const Bytes& b) {
  return FixedView<32>(b.data(), 32);
}

HybridPublicKey public_key_of(std::uint8_t fill) {
  const Bytes seed(32, fill);
  return EncKeys::from_seed(seed_view(seed)).public_key();
}

// X-Wing's vectors: from_seed is KeyGen with the seed expanded by SHAKE256
// to 96 bytes, encapsulate_derand is EncapsulateDerand, decapsulate is
// Decapsulate.
TEST(HybridKem, XWingVectors) {
  // Each of the three vectors checks keygen, encapsulation and decapsulation against one set of
  // seed, eseed, pk, ct and ss.
  const auto doc = nlohmann::json::parse(test::read_text("xwing/test-vectors.json"));
  ASSERT_EQ(doc.size(), 3u);
  for (const auto& v : doc) {
    const Bytes seed = from_hex(v["seed"].get<std::string>());
    const Bytes pk = from_hex(v["pk"].get<std::string>());
    const Bytes eseed = from_hex(v["eseed"].get<std::string>());
    const Bytes ct = from_hex(v["ct"].get<std::string>());
    const Bytes ss = from_hex(v["ss"].get<std::string>());

    const EncKeys keys = EncKeys::from_seed(seed_view(seed));
    EXPECT_EQ(to_bytes(keys.public_key()), pk);

    auto recipient = RecipientKey::parse(pk);
    ASSERT_TRUE(recipient);
    auto enc = recipient->encapsulate_derand(FixedView<64>(eseed.data(), 64));
    ASSERT_TRUE(enc);
    EXPECT_EQ(to_bytes(enc->ciphertext), ct);
    EXPECT_EQ(to_bytes(enc->shared_secret), ss);

    auto got = keys.decapsulate(ct);
    ASSERT_TRUE(got);
    EXPECT_EQ(to_bytes(*got), ss);
  }
}

TEST(HybridKem, FromSeedIsDeterministicAndItsX25519HalfFollowsTheSeed) {
  const Bytes seed = from_hex("0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0");
  const HybridPublicKey a = EncKeys::from_seed(seed_view(seed)).public_key();
  EXPECT_EQ(a, EncKeys::from_seed(seed_view(seed)).public_key());
  // Bytes 64 to 95 of the 96-byte SHAKE256 expansion are the X25519 secret, so the key's last 32
  // bytes must be the matching X25519 public key.
  const auto x = crypto::shake256_96(seed);
  const auto pk_x = crypto::x25519_public(FixedView<32>(x.data() + 64, 32));
  EXPECT_EQ(Bytes(a.end() - 32, a.end()), to_bytes(pk_x));
  EXPECT_TRUE(RecipientKey::parse(a));
}

struct ParseCase {
  const char* name;
  Bytes key;
  CoreErrorCode code;
};

// set_coefficient writes a 12-bit value over coefficient i of ek.
Bytes set_coefficient(Bytes key, std::size_t i, unsigned value) {
  // Two 12-bit coefficients share three bytes, so coefficient i starts at byte 3*(i/2); for i =
  // 767 that is byte 1149, the last triple of the 768 packed coefficients.
  std::uint8_t* p = key.data() + 3 * (i / 2);
  if (i % 2 == 0) {
    // Even i: low 8 bits go in p[0] and high 4 bits in p[1]'s low nibble, keeping the neighbour's
    // high nibble.
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | (value >> 8));
  } else {
    // Odd i: low 4 bits go in p[1]'s high nibble and high 8 bits in p[2]; 4095 thus sets that
    // nibble to 0xF and p[2] to 0xFF.
    p[1] = static_cast<std::uint8_t>((p[1] & 0x0F) | ((value & 0x0F) << 4));
    p[2] = static_cast<std::uint8_t>(value >> 4);
  }
  return key;
}

Bytes with_x25519(Bytes key, const Bytes& pk_x) {
  std::copy(pk_x.begin(), pk_x.end(), key.end() - 32);
  return key;
}

std::vector<ParseCase> parse_cases() {
  const HybridPublicKey good_array = public_key_of(1);
  const Bytes good(good_array.begin(), good_array.end());
  Bytes top_bit = good;
  // Sets bit 7 of the last byte, the top bit of the little-endian X25519 u-coordinate, which parse
  // refuses.
  top_bit.back() |= 0x80;
  // Any length other than 1216 asks for a post-quantum key. Right-length keys with a bad X25519
  // value or a coefficient of 3329 or more are invalid, while 3328 in the last slot still parses,
  // so the bound is exact.
  return {
      {"accepted", good, 0},
      {"length_1215", Bytes(good.begin(), good.end() - 1), err::kPqKeyRequired},
      {"length_1217",
       [&] {
         Bytes b = good;
         b.push_back(0);
         return b;
       }(),
       err::kPqKeyRequired},
      {"x25519_only", Bytes(good.end() - 32, good.end()), err::kPqKeyRequired},
      {"empty", Bytes{}, err::kPqKeyRequired},
      {"x25519_all_zero", with_x25519(good, Bytes(32, 0)), err::kInvalidPublicKey},
      {"x25519_top_bit", top_bit, err::kInvalidPublicKey},
      {"x25519_u_is_1",
       with_x25519(good, from_hex("01000000000000000000000000000000"
                                  "00000000000000000000000000000000")),
       err::kInvalidPublicKey},
      {"x25519_order_8",
       with_x25519(good, from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46a"
                                  "da098deb9c32b1fd866205165f49b800")),
       err::kInvalidPublicKey},
      {"coefficient_q_first", set_coefficient(good, 0, 3329), err::kInvalidPublicKey},
      {"coefficient_4095_last", set_coefficient(good, 767, 4095), err::kInvalidPublicKey},
      {"coefficient_q_minus_1", set_coefficient(good, 767, 3328), 0},
  };
}

class RecipientKeyParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RecipientKeyParse, GivesTheExpectedCode) {
  const auto& c = GetParam();
  const auto parsed = RecipientKey::parse(c.key);
  // A code of 0 marks an accepted key, which must keep its exact bytes.
  if (c.code == 0) {
    ASSERT_TRUE(parsed);
    EXPECT_EQ(to_bytes(parsed->bytes()), c.key);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecipientKeyParse, ::testing::ValuesIn(parse_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class HybridRoundTrip : public ::testing::Test {
 protected:
  const Bytes seed_ = Bytes(32, 0x42);
  const EncKeys keys_ = EncKeys::from_seed(seed_view(seed_));
  const RecipientKey recipient_ = *RecipientKey::parse(keys_.public_key());
  const Bytes e_ = Bytes(64, 0x17);
};

TEST_F(HybridRoundTrip, DerandIsDeterministicAndDecapsulates) {
  auto a = recipient_.encapsulate_derand(FixedView<64>(e_.data(), 64));
  auto b = recipient_.encapsulate_derand(FixedView<64>(e_.data(), 64));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ciphertext, b->ciphertext);
  EXPECT_EQ(to_bytes(a->shared_secret), to_bytes(b->shared_secret));
  auto ss = keys_.decapsulate(a->ciphertext);
  ASSERT_TRUE(ss);
  EXPECT_EQ(to_bytes(*ss), to_bytes(a->shared_secret));
}

TEST_F(HybridRoundTrip, EncapsulateDrawsExactly64Bytes) {
  // The source holds exactly 64 bytes; encapsulate must use all of them and match
  // encapsulate_derand on the same bytes.
  FixedRandom random(e_);
  auto enc = recipient_.encapsulate(random);
  ASSERT_TRUE(enc);
  EXPECT_EQ(random.consumed(), 64u);
  auto derand = recipient_.encapsulate_derand(FixedView<64>(e_.data(), 64));
  EXPECT_EQ(enc->ciphertext, derand->ciphertext);
}

// An altered ML-KEM part is no error: it gives the rejection value, so the
// secrets differ and the envelope's tag fails later.
TEST_F(HybridRoundTrip, AlteredKemCiphertextGivesADifferentSecret) {
  auto enc = recipient_.encapsulate_derand(FixedView<64>(e_.data(), 64));
  // Positions 0, 700 and 1087 fall at the start, middle and end of the 1088-byte ML-KEM part.
  for (std::size_t pos : {0u, 700u, 1087u}) {
    KemCiphertext ct = enc->ciphertext;
    ct[pos] ^= 0x20;
    auto ss = keys_.decapsulate(ct);
    ASSERT_TRUE(ss) << pos;
    EXPECT_NE(to_bytes(*ss), to_bytes(enc->shared_secret)) << pos;
  }
}

TEST_F(HybridRoundTrip, DecapsulateRefusesWrongLengthAndZeroX25519) {
  auto enc = recipient_.encapsulate_derand(FixedView<64>(e_.data(), 64));
  const Bytes ct = to_bytes(enc->ciphertext);
  // Empty, one short of 1120 and one over 1120 are all refused by length.
  for (std::size_t len : {0u, 1119u, 1121u}) {
    Bytes c = ct;
    c.resize(len);
    auto ss = keys_.decapsulate(c);
    ASSERT_FALSE(ss) << len;
    EXPECT_EQ(ss.error(), err::kMalformedEnvelope);
  }
  Bytes zero_x = ct;
  // Zeroing the trailing 32 bytes leaves an all-zero X25519 ephemeral key, refused as an invalid
  // key rather than as malformed.
  std::fill(zero_x.end() - 32, zero_x.end(), 0);
  auto ss = keys_.decapsulate(zero_x);
  ASSERT_FALSE(ss);
  EXPECT_EQ(ss.error(), err::kInvalidPublicKey);
}

TEST(HybridKem, CombinerPutsTheLabelLast) {
  // SHA3-256 of 128 zero bytes followed by the X-Wing label.
  const Bytes zero(32, 0);
  // Four all-zero 32-byte inputs; the expected digest hashes them joined (128 bytes) and then the
  // label, pinning both the input order and the label's place.
  const auto ss = combiner(seed_view(zero), seed_view(zero), seed_view(zero), seed_view(zero));
  Bytes joined(128, 0);
  append(joined, from_hex("5c2e2f2f5e5c"));
  std::array<std::uint8_t, 32> want;
  sha3_256(want, joined);
  EXPECT_EQ(to_bytes(ss), to_bytes(want));
}

}  // namespace
}  // namespace pelk::pq
