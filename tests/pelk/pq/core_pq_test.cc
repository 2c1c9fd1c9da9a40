// The Core's hybrid-key operations.
#include <gtest/gtest.h>

#include <memory>

#include "pelk/core/core.h"
#include "pelk/pq/hybrid.h"
#include "test_util.h"

namespace pelk::core {
namespace {

TEST(CoreHybridKey, EmptyEncryptionSlotGivesThree) {
  // The encryption slot is never filled here, so the call reports kNoEncryptionKey.
  Core core(std::make_unique<FixedRandom>(Bytes{}));
  auto key = core.encryption_hybrid_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), err::kNoEncryptionKey);
}

TEST(CoreHybridKey, IsTheKeyOfTheEncryptionSeed) {
  const Bytes seed(32, 0x77);
  Core core(std::make_unique<FixedRandom>(seed));
  // generate takes its 32-byte seed from the FixedRandom, so the slot holds exactly these bytes
  // and from_seed can rebuild the expected key.
  const PublicKey x25519 = core.generate(Slot::kEncryption);
  auto key = core.encryption_hybrid_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, pq::EncKeys::from_seed(FixedView<32>(seed.data(), 32)).public_key());
  // The last 32 bytes of the hybrid key are the X25519 public key.
  EXPECT_EQ(Bytes(key->end() - 32, key->end()), Bytes(x25519.begin(), x25519.end()));
  // A result of 0 means the key is accepted.
  EXPECT_EQ(Core::check_hybrid_key(*key), 0u);
}

TEST(CoreHybridKey, CheckReportsTheParseCode) {
  Core core(std::make_unique<FixedRandom>(Bytes(32, 1)));
  core.generate(Slot::kEncryption);
  const pq::HybridPublicKey good = *core.encryption_hybrid_key();
  // Keys cut to 32 or 1215 bytes lack the post-quantum part, giving kPqKeyRequired.
  EXPECT_EQ(Core::check_hybrid_key(ByteView(good).first(32)), err::kPqKeyRequired);
  EXPECT_EQ(Core::check_hybrid_key(ByteView(good).first(1215)), err::kPqKeyRequired);
  Bytes zero_x(good.begin(), good.end());
  // An all-zero X25519 part is refused as an invalid public key.
  std::fill(zero_x.end() - 32, zero_x.end(), 0);
  EXPECT_EQ(Core::check_hybrid_key(zero_x), err::kInvalidPublicKey);
  Bytes big_coefficient(good.begin(), good.end());
  big_coefficient[0] = 0xFF;
  big_coefficient[1] |= 0x0F;  // coefficient 0 = 4095
  EXPECT_EQ(Core::check_hybrid_key(big_coefficient), err::kInvalidPublicKey);
}

}  // namespace
}  // namespace pelk::core
