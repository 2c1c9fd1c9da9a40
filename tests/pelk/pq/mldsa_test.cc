/*
 * Tests ML-DSA-65 signing and verification: accumulated runs against fixed digests, Wycheproof
 * vectors for signing from a seed and for verification, and a fixture that signs one message and
 * then alters it. Key pairs come from keygen on a 32-byte seed. ml_dsa_sign and ml_dsa_verify take
 * fixed-size arrays, while dsa_verify takes byte strings of any length and is expected to refuse
 * the wrong lengths.
 */
#include "pelk/pq/mldsa.h"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "mldsa_accumulated.h"
#include "pelk/pq/binding.h"
#include "pelk/pq/keccak.h"
#include "test_util.h"

namespace pelk::pq {
namespace {

using test::from_hex;

struct KeyPair {
  std::array<std::uint8_t, kMlDsaPkBytes> pk;
  std::array<std::uint8_t, kMlDsaSkBytes> sk;
};

// Reads exactly 32 bytes from xi without checking its size, so callers check the length first, as
// the seed test does before calling it.
KeyPair keygen(ByteView xi) {
  KeyPair kp;
  ml_dsa_keygen_internal(kp.pk, kp.sk, FixedView<32>(xi.data(), 32));
  return kp;
}

TEST(MlDsa65, Accumulated100) {
  EXPECT_EQ(test::accumulated_mldsa(1),
            "5bc9cbab4195c935a97eef646aa2ebca530ee4936e1da4bf6873d9644fce9d46");
  EXPECT_EQ(test::accumulated_mldsa(100),
            "8358a1843220194417cadbc2651295cd8fc65125b5a5c1a239a16dc8b57ca199");
}

using Json = nlohmann::json;

Json load_json(std::string_view name) {
  return Json::parse(test::read_text(name));
}

Bytes field(const Json& t, const char* name) {
  // A missing field yields an empty byte string, so an absent ctx signs with an empty context and
  // an absent msg or sig is passed as empty.
  return t.contains(name) ? from_hex(t[name].get<std::string>()) : Bytes{};
}

// Wycheproof signing from a seed: the key pair must match, and so must each
// signature (deterministic unless the case gives rnd). Invalid cases have a
// seed of the wrong length (no key can be made) or a context over 255 bytes.
// Cases flagged Internal give only the message representative mu, which
// this interface does not take; they are counted and skipped.
TEST(MlDsa65, WycheproofSignFromSeed) {
  const Json doc = load_json("wycheproof/mldsa_65_sign_seed_test.json");
  int signed_cases = 0, skipped = 0;
  for (const auto& group : doc["testGroups"]) {
    const Bytes seed = from_hex(group["privateSeed"].get<std::string>());
    if (seed.size() != 32) {
      EXPECT_TRUE(group["publicKey"].is_null());
      for (const auto& t : group["tests"]) EXPECT_EQ(t["result"], "invalid") << t["tcId"];
      continue;
    }
    const KeyPair kp = keygen(seed);
    EXPECT_EQ(hex_lower(kp.pk), group["publicKey"].get<std::string>());
    for (const auto& t : group["tests"]) {
      const int id = t["tcId"];
      if (!t.contains("msg")) {
        ++skipped;
        continue;
      }
      Bytes rnd = field(t, "rnd");
      // No rnd in the case means 32 zero bytes, which makes the signature deterministic.
      if (rnd.empty()) rnd.assign(32, 0);
      std::array<std::uint8_t, kMlDsaSigBytes> sig;
      const bool ok =
          ml_dsa_sign(sig, kp.sk, field(t, "msg"), field(t, "ctx"), FixedView<32>(rnd.data(), 32));
      if (t["result"] == "valid") {
        ASSERT_TRUE(ok) << id;
        EXPECT_EQ(hex_lower(sig), t["sig"].get<std::string>()) << id;
      } else {
        EXPECT_FALSE(ok) << id;
      }
      ++signed_cases;
    }
  }
  // These floors catch a vector file whose layout no longer matches, where most cases would
  // quietly fall into the skip path.
  EXPECT_GT(signed_cases, 80);
  EXPECT_LT(skipped, 20);
}

// Wycheproof verification: bad lengths, malformed hints, infinity-norm
// violations, context limits, zero keys. Run through pq::dsa_verify, which
// takes byte strings of any length.
TEST(MlDsa65, WycheproofVerify) {
  // Every case is checked, including those with keys, messages or signatures of odd lengths, since
  // dsa_verify accepts any length.
  const Json doc = load_json("wycheproof/mldsa_65_verify_test.json");
  int checked = 0;
  for (const auto& group : doc["testGroups"]) {
    const Bytes pk = from_hex(group["publicKey"].get<std::string>());
    for (const auto& t : group["tests"]) {
      EXPECT_EQ(dsa_verify(pk, field(t, "msg"), field(t, "ctx"), field(t, "sig")),
                t["result"] == "valid")
          << t["tcId"] << " " << t["comment"];
      ++checked;
    }
  }
  EXPECT_GT(checked, 200);
}

class MlDsa65Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member initializers below have already run here, so the key, message, context and rnd
    // are ready; sig_ is filled only by this call.
    ASSERT_TRUE(ml_dsa_sign(sig_, kp_.sk, msg_, ctx_, rnd_));
    ASSERT_TRUE(ml_dsa_verify(kp_.pk, msg_, ctx_, sig_));
  }

  const KeyPair kp_ = keygen(Bytes(32, 0x5A));
  const Bytes msg_ = Bytes{'m', 's', 'g'};
  const Bytes ctx_ = Bytes{'c', 't', 'x'};
  const std::array<std::uint8_t, 32> rnd_{1, 2, 3};
  std::array<std::uint8_t, kMlDsaSigBytes> sig_;
};

TEST_F(MlDsa65Signature, AnyFlippedBitOfTheSignatureIsRefused) {
  // Bit 0x04 is flipped at positions 0, 37, 74 and so on below kMlDsaSigBytes, sampling the whole
  // signature rather than every byte.
  for (std::size_t pos = 0; pos < kMlDsaSigBytes; pos += 37) {
    auto sig = sig_;
    sig[pos] ^= 0x04;
    EXPECT_FALSE(ml_dsa_verify(kp_.pk, msg_, ctx_, sig)) << pos;
  }
}

TEST_F(MlDsa65Signature, MessageContextAndKeyAreBound) {
  EXPECT_FALSE(ml_dsa_verify(kp_.pk, Bytes{'m', 's', 'h'}, ctx_, sig_));
  EXPECT_FALSE(ml_dsa_verify(kp_.pk, msg_, Bytes{'c', 't'}, sig_));
  // An empty context differs from "ctx", so the same signature must fail.
  EXPECT_FALSE(ml_dsa_verify(kp_.pk, msg_, {}, sig_));
  const KeyPair other = keygen(Bytes(32, 0x5B));
  EXPECT_FALSE(ml_dsa_verify(other.pk, msg_, ctx_, sig_));
}

TEST_F(MlDsa65Signature, HedgedSignaturesDifferAndBothVerify) {
  std::array<std::uint8_t, kMlDsaSigBytes> again;
  // rnd2 is 9 followed by 31 zeros, unlike rnd_ (1, 2, 3, then zeros), so the hedged signature
  // must differ yet still verify.
  const std::array<std::uint8_t, 32> rnd2{9};
  ASSERT_TRUE(ml_dsa_sign(again, kp_.sk, msg_, ctx_, rnd2));
  EXPECT_NE(again, sig_);
  EXPECT_TRUE(ml_dsa_verify(kp_.pk, msg_, ctx_, again));
}

TEST_F(MlDsa65Signature, ContextLengthLimit) {
  const Bytes ctx255(255, 'c'), ctx256(256, 'c');
  std::array<std::uint8_t, kMlDsaSigBytes> sig;
  ASSERT_TRUE(ml_dsa_sign(sig, kp_.sk, msg_, ctx255, rnd_));
  EXPECT_TRUE(ml_dsa_verify(kp_.pk, msg_, ctx255, sig));
  EXPECT_FALSE(ml_dsa_sign(sig, kp_.sk, msg_, ctx256, rnd_));
  // A refused signing leaves the output array all zero rather than holding a partial signature.
  EXPECT_EQ(sig, (std::array<std::uint8_t, kMlDsaSigBytes>{}));
  EXPECT_FALSE(ml_dsa_verify(kp_.pk, msg_, ctx256, sig_));
  EXPECT_FALSE(dsa_verify(kp_.pk, msg_, ctx256, sig_));
}

TEST_F(MlDsa65Signature, DsaVerifyChecksLengths) {
  EXPECT_TRUE(dsa_verify(kp_.pk, msg_, ctx_, sig_));
  const Bytes pk(kp_.pk.begin(), kp_.pk.end()), sig(sig_.begin(), sig_.end());
  EXPECT_FALSE(dsa_verify(ByteView(pk).first(1951), msg_, ctx_, sig));
  // The truncated signature goes where the key belongs and the key where the signature belongs, so
  // neither length fits.
  EXPECT_FALSE(dsa_verify(ByteView(sig).first(3308), msg_, ctx_, pk));
  Bytes longer = sig;
  longer.push_back(0);
  // One extra trailing zero byte is enough for the signature to be refused.
  EXPECT_FALSE(dsa_verify(pk, msg_, ctx_, longer));
}

}  // namespace
}  // namespace pelk::pq
