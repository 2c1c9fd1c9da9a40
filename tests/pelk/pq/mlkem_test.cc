#include "pelk/pq/mlkem.h"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "mlkem_accumulated.h"
#include "pelk/pq/keccak.h"
#include "test_util.h"

namespace pelk::pq {
namespace {

using test::accumulated_mlkem;
using test::decaps_checked;
using test::encaps;
using test::Encapsulated;
using test::first_value;
using test::from_hex;
using test::keygen;
using test::KeyPair;
using test::read_name_values;

TEST(MlKem768, AccumulatedShortRuns) {
  EXPECT_EQ(accumulated_mlkem(1),
            "f98f7d4cdfead60fca190b36cf84af5438f98a03c5ca3780ee73fea10fa834a6");
  EXPECT_EQ(accumulated_mlkem(100),
            "8d65b902f28edc683cebee2872962fd165a4d197c9e24ec74caa4470270df0b7");
}

// A key whose matrix expansion needs 582 bytes of SHAKE128 for one entry.
TEST(MlKem768, CctvUnluckySample) {
  const auto v = read_name_values("cctv/ML-KEM-768-unlucky.txt");
  const KeyPair kp = keygen(first_value(v, "d"), first_value(v, "z"));
  EXPECT_EQ(Bytes(kp.ek.begin(), kp.ek.end()), first_value(v, "ek"));
  EXPECT_EQ(Bytes(kp.dk.begin(), kp.dk.end()), first_value(v, "dk"));
  const Encapsulated e = encaps(kp.ek, first_value(v, "m"));
  EXPECT_EQ(e.c, first_value(v, "c"));
  EXPECT_EQ(e.key, first_value(v, "K"));
  EXPECT_EQ(decaps_checked(kp.dk, e.c), first_value(v, "K"));
}

// A ciphertext that a comparison stopping at a zero byte would accept; the
// result must be the rejection key.
TEST(MlKem768, CctvStrcmpTakesTheRejectionKey) {
  const auto v = read_name_values("cctv/ML-KEM-768-strcmp.txt");
  EXPECT_EQ(decaps_checked(first_value(v, "dk"), first_value(v, "c")), first_value(v, "K"));
}

// The step-by-step file predates the final key generation, so only its
// encapsulation and decapsulation (with its own ek and dk) apply.
TEST(MlKem768, CctvIntermediateEncapsDecaps) {
  const auto v = read_name_values("cctv/ML-KEM-768-intermediate.txt");
  const Bytes ek = first_value(v, "ek");
  const Bytes dk = first_value(v, "dk");
  const Encapsulated e = encaps(ek, first_value(v, "m"));
  EXPECT_EQ(e.c, first_value(v, "c"));
  EXPECT_EQ(e.key, first_value(v, "K"));
  EXPECT_EQ(decaps_checked(dk, e.c), first_value(v, "K"));

  // Any altered ciphertext decapsulates to K-bar = SHAKE256(z || c').
  for (std::size_t pos : {0u, 500u, 959u, 960u, 1087u}) {
    Bytes c = e.c;
    c[pos] ^= 0x01;
    Bytes k_bar(32);
    shake256(k_bar, ByteView(dk).subspan(kMlKemDkBytes - 32), c);
    EXPECT_EQ(decaps_checked(dk, c), k_bar) << "byte " << pos;
  }
}

TEST(MlKem768, CctvModulusKeysAreRefused) {
  std::istringstream lines(test::read_text("cctv/ML-KEM-768-modulus.txt"));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const Bytes ek = from_hex(line);
    ASSERT_EQ(ek.size(), kMlKemEkBytes);
    EXPECT_FALSE(ml_kem_ek_modulus_check(FixedView<kMlKemEkBytes>(ek.data(), ek.size())))
        << "line " << count + 1;
    ++count;
  }
  EXPECT_GT(count, 0);
}

TEST(MlKem768, ModulusCheckAcceptsGeneratedKeysAndTheBoundary) {
  const Bytes seed(32, 7);
  KeyPair kp = keygen(seed, seed);
  EXPECT_TRUE(ml_kem_ek_modulus_check(kp.ek));
  // Coefficient 0 set to q - 1 (accepted), then q and 4095 (refused).
  for (auto [value, ok] : {std::pair{3328, true}, {3329, false}, {4095, false}}) {
    auto ek = kp.ek;
    ek[0] = static_cast<std::uint8_t>(value);
    ek[1] = static_cast<std::uint8_t>((ek[1] & 0xF0) | (value >> 8));
    EXPECT_EQ(ml_kem_ek_modulus_check(ek), ok) << value;
  }
}

using Json = nlohmann::json;

Json load_json(std::string_view name) {
  return Json::parse(test::read_text(name));
}

// Wycheproof: KeyGen from d || z must give ek; Decaps of c must give K. The
// invalid cases have a seed or ciphertext of the wrong length.
TEST(MlKem768, WycheproofKeyGenAndDecaps) {
  const Json doc = load_json("wycheproof/mlkem_768_test.json");
  int checked = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const int id = t["tcId"];
      const Bytes seed = from_hex(t["seed"].get<std::string>());
      const Bytes c = from_hex(t["c"].get<std::string>());
      const bool valid = t["result"] == "valid";
      if (seed.size() != 64) {
        EXPECT_FALSE(valid) << id;
        continue;
      }
      const KeyPair kp = keygen(ByteView(seed).first(32), ByteView(seed).subspan(32));
      if (t.contains("ek")) {
        EXPECT_EQ(hex_lower(kp.ek), t["ek"].get<std::string>()) << id;
      }
      const auto k = decaps_checked(kp.dk, c);
      if (valid) {
        ASSERT_TRUE(k) << id;
        EXPECT_EQ(hex_lower(*k), t["K"].get<std::string>()) << id;
      } else {
        EXPECT_FALSE(k) << id;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 150);
}

// Wycheproof with an expanded dk: length checks, the H(ek) check on dk, and
// ciphertexts that a re-encryption compare skipping bytes would accept.
TEST(MlKem768, WycheproofSemiExpandedDecaps) {
  const Json doc = load_json("wycheproof/mlkem_768_semi_expanded_decaps_test.json");
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const int id = t["tcId"];
      const auto k =
          decaps_checked(from_hex(t["dk"].get<std::string>()), from_hex(t["c"].get<std::string>()));
      if (t["result"] == "valid") {
        ASSERT_TRUE(k) << id;
        EXPECT_EQ(hex_lower(*k), t["K"].get<std::string>()) << id;
      } else {
        EXPECT_FALSE(k) << id;
      }
    }
  }
}

}  // namespace
}  // namespace pelk::pq
