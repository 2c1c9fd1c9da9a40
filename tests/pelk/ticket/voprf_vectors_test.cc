// RFC 9497 test vectors, ristretto255-SHA512 in VOPRF mode. The vectors'
// blind scalars go through the same calls the ticket code makes: blind x
// HashToGroup, the batch VerifyProof, Finalize.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "pelk/ticket/voprf.h"
#include "support/voprf_server.h"

namespace pelk::ticket::voprf {
namespace {

// Sizes the buffer at half the hex length. Any parse error or short result is only recorded as a
// failure, and the zero-filled buffer is still returned so the test keeps going.
Bytes unhex(const std::string& h) {
  Bytes out(h.size() / 2);
  size_t len = 0;
  if (sodium_hex2bin(out.data(), out.size(), h.data(), h.size(), nullptr, &len, nullptr) != 0 ||
      len != out.size()) {
    ADD_FAILURE() << "bad hex " << h;
  }
  return out;
}

// Batched vector fields hold several hex values separated by commas; "a,b" gives two entries, and
// an empty field gives none.
std::vector<Bytes> unhex_list(const std::string& field) {
  std::vector<Bytes> out;
  std::stringstream ss(field);
  for (std::string part; std::getline(ss, part, ',');) out.push_back(unhex(part));
  return out;
}

// Copies into an N-byte array. A size mismatch is flagged, and the array is then truncated or
// zero-padded rather than read out of bounds.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& b) {
  std::array<std::uint8_t, N> a{};
  EXPECT_EQ(b.size(), N);
  std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
  return a;
}

nlohmann::json load_suite() {
  std::ifstream f(VELQUIN_TEST_VECTORS "/voprf/ristretto255-SHA512-VOPRF.json");
  EXPECT_TRUE(f.good());
  // The file must hold a JSON array with exactly this one suite; at(0) throws if it is empty.
  nlohmann::json all = nlohmann::json::parse(f);
  EXPECT_EQ(all.size(), 1u);
  return all.at(0);
}

TEST(VoprfVectors, SuiteParameters) {
  const nlohmann::json suite = load_suite();
  EXPECT_EQ(suite.at("identifier"), "ristretto255-SHA512");
  EXPECT_EQ(suite.at("mode"), 1);
  const ByteView prefix = as_bytes("HashToGroup-");
  Bytes group_dst(prefix.begin(), prefix.end());
  // The group DST must equal "HashToGroup-" followed by context_string().
  append(group_dst, context_string());
  EXPECT_EQ(group_dst, unhex(suite.at("groupDST")));
}

TEST(VoprfVectors, DeriveKeyPair) {
  const nlohmann::json suite = load_suite();
  // Deriving from the vector's seed and keyInfo must reproduce both skSm and pkSm byte for byte.
  test::VoprfKey key = test::derive_key_pair(unhex(suite.at("seed")), unhex(suite.at("keyInfo")));
  EXPECT_EQ(Bytes(key.sk.data(), key.sk.data() + 32), unhex(suite.at("skSm")));
  EXPECT_EQ(Bytes(key.pk.begin(), key.pk.end()), unhex(suite.at("pkSm")));
}

TEST(VoprfVectors, BlindEvaluateVerifyFinalize) {
  const nlohmann::json suite = load_suite();
  const test::VoprfKey key =
      test::derive_key_pair(unhex(suite.at("seed")), unhex(suite.at("keyInfo")));
  int n = 0;
  for (const auto& v : suite.at("vectors")) {
    SCOPED_TRACE(testing::Message() << "vector " << n++);
    const std::vector<Bytes> inputs = unhex_list(v.at("Input"));
    const std::vector<Bytes> blinds = unhex_list(v.at("Blind"));
    const std::vector<Bytes> want_blinded = unhex_list(v.at("BlindedElement"));
    const std::vector<Bytes> want_eval = unhex_list(v.at("EvaluationElement"));
    const std::vector<Bytes> want_out = unhex_list(v.at("Output"));
    const std::size_t batch = v.at("Batch").get<std::size_t>();
    ASSERT_EQ(inputs.size(), batch);
    ASSERT_EQ(blinds.size(), batch);

    std::vector<Element> blinded;
    for (std::size_t i = 0; i < batch; ++i) {
      // Uses the vector's own blind scalar instead of a random one, so the blinded element can be
      // compared exactly.
      blinded.push_back(blind_element(inputs[i], fixed<32>(blinds[i])));
      EXPECT_EQ(Bytes(blinded[i].begin(), blinded[i].end()), want_blinded[i]);
    }

    const auto r = fixed<32>(unhex(v.at("Proof").at("r")));
    // The fixed proof nonce r makes the server's proof reproducible, so it can equal the vector's
    // proof.
    const test::VoprfAnswer answer = test::blind_evaluate(key, blinded, r);
    for (std::size_t i = 0; i < batch; ++i) {
      EXPECT_EQ(Bytes(answer.evaluated[i].begin(), answer.evaluated[i].end()), want_eval[i]);
    }
    const Bytes proof = unhex(v.at("Proof").at("proof"));
    EXPECT_EQ(Bytes(answer.proof.begin(), answer.proof.end()), proof);

    // The client side, on the vector's own values.
    std::vector<Element> evaluated;
    for (const Bytes& e : want_eval) evaluated.push_back(fixed<32>(e));
    // The batch proof is checked against the vector's evaluations, not the support server's, so
    // the client side is tested independently.
    EXPECT_TRUE(verify_proof(key.pk, blinded, evaluated, fixed<64>(proof)));
    for (std::size_t i = 0; i < batch; ++i) {
      std::array<std::uint8_t, kOutputBytes> out;
      ASSERT_TRUE(finalize(inputs[i], fixed<32>(blinds[i]), evaluated[i], out));
      EXPECT_EQ(Bytes(out.begin(), out.end()), want_out[i]);
      // Finalizing a blinded evaluation must match the server evaluating the plain input directly.
      EXPECT_EQ(test::evaluate(key, inputs[i]), out);
    }
  }
}

TEST(VoprfArithmetic, IdentityIsAValueNotAFailure) {
  const Element p = hash_to_group(as_bytes("point"));
  ScalarBytes zero{};
  // Multiplying by the zero scalar must yield the identity as an ordinary result, for both a point
  // and the base.
  EXPECT_TRUE(is_identity(mul(zero, p)));
  EXPECT_TRUE(is_identity(mul_base(zero)));
  // (order - 1) * P = -P, and P + (-P) is the identity.
  ScalarBytes minus_one{};
  std::uint8_t one[32] = {1};
  // Negating 1 gives order - 1.
  crypto_core_ristretto255_scalar_negate(minus_one.data(), one);
  const Element neg = mul(minus_one, p);
  EXPECT_TRUE(is_identity(add(p, neg)));
  // Element{} behaves as the identity in addition, leaving p unchanged.
  EXPECT_EQ(add(p, Element{}), p);
  // The identity is never accepted from outside.
  EXPECT_FALSE(decode_element(Element{}));
  EXPECT_TRUE(decode_element(p));
}

TEST(VoprfArithmetic, ScalarCanonical) {
  // The group order 2^252 + 27742317777372353535851937790883648493.
  ScalarBytes order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // The order itself is not canonical; lowering byte 0 from 0xed to 0xec gives order - 1, which
  // is.
  EXPECT_FALSE(scalar_is_canonical(order));
  ScalarBytes below = order;
  below[0] -= 1;
  EXPECT_TRUE(scalar_is_canonical(below));
  ScalarBytes high{};
  // A set top byte is far above the order; the all-zero scalar below is canonical.
  high[31] = 0xff;
  EXPECT_FALSE(scalar_is_canonical(high));
  EXPECT_TRUE(scalar_is_canonical(ScalarBytes{}));
}

TEST(VoprfArithmetic, ExpandMessageRefusesOversizedRequests) {
  // 255 * 64 + 1 = 16321 bytes is one past the limit of 255 SHA-512 blocks of 64 bytes, that is
  // 16320.
  std::vector<std::uint8_t> out(255 * 64 + 1);
  EXPECT_FALSE(expand_message_xmd(as_bytes("m"), as_bytes("dst"), out));
  // A DST of 256 bytes is refused and one of 255 is accepted, because its length must fit in a
  // single byte.
  std::string long_dst(256, 'd');
  std::uint8_t small[32];
  EXPECT_FALSE(expand_message_xmd(as_bytes("m"), as_bytes(long_dst), small));
  EXPECT_TRUE(expand_message_xmd(as_bytes("m"), as_bytes(std::string(255, 'd')), small));
}

}  // namespace
}  // namespace pelk::ticket::voprf
