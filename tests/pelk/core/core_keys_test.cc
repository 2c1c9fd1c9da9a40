// Content keys: handles, small-data encryption, key wrapping and the
// EnvelopeV1 road, with the draw order pinned by a fixed random source.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_fixture.h"
#include "pelk/crypto/aead.h"
#include "pelk/crypto/envelope.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/shake.h"
#include "pelk/crypto/x25519.h"
#include "pelk/fault.h"
#include "pelk/hex.h"

namespace pelk::core {
namespace {

using namespace test;

// same_key: a and b name equal keys when each decrypts the other's output.
void expect_same_key(Core& core, std::string_view a, std::string_view b) {
  const Bytes msg = {1, 2, 3, 4};
  auto ct = core.encrypt(a, msg);
  ASSERT_TRUE(ct);
  auto pt = core.decrypt(b, *ct);
  ASSERT_TRUE(pt);
  EXPECT_TRUE(std::equal(msg.begin(), msg.end(), pt->begin(), pt->end()));
  auto ct2 = core.encrypt(b, msg);
  ASSERT_TRUE(ct2);
  EXPECT_TRUE(core.decrypt(a, *ct2));
}

TEST(CoreContentKeys, HandleIsDraws33To48) {
  const Bytes draws = counting_bytes(48 + 24, 0xa0);
  FixedCore core(draws);
  const ContentKeyHandle h = core->create_content_key();
  EXPECT_EQ(core.drawn(), 48u);
  EXPECT_EQ(h, hex_lower(ByteView(draws).subspan(32, 16)));
  EXPECT_EQ(h.size(), 32u);

  // encrypt of nothing: the 24 drawn bytes, then the tag under draws 1..32.
  auto ct = core->encrypt(h, {});
  ASSERT_TRUE(ct);
  ASSERT_EQ(ct->size(), 40u);
  EXPECT_TRUE(std::equal(draws.begin() + 48, draws.end(), ct->begin()));
  const Bytes tag =
      crypto::seal(FixedView<32>(draws.data(), 32), FixedView<24>(draws.data() + 48, 24), {}, {});
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), ct->begin() + 24));
  auto pt = core->decrypt(h, *ct);
  ASSERT_TRUE(pt);
  EXPECT_TRUE(pt->empty());
}

TEST(CoreContentKeys, FaultCreatesNoHandle) {
  FixedCore core(counting_bytes(32 + 16 + 40, 1));
  const ContentKeyHandle h = core->create_content_key();
  EXPECT_THROW(core->create_content_key(), Fault);  // the handle draw runs dry
  EXPECT_EQ(core->content_key_count(), 1u);
  expect_code(core->decrypt(h, Bytes(40)), err::kDecryptionFailed);  // h still names its key
}

TEST(CoreContentKeys, DecryptCodes) {
  FixedCore core;
  const ContentKeyHandle h = core->create_content_key();
  const ContentKeyHandle other = core->create_content_key();
  auto ct = core->encrypt(h, as_bytes("payload"));
  ASSERT_TRUE(ct);
  struct Row {
    const char* name;
    std::string handle;
    Bytes data;
    CoreErrorCode code;
  } rows[] = {
      {"unknown handle, no data", "00000000000000000000000000000000", {}, err::kHandleNotFound},
      {"unknown handle, good data", std::string(h.substr(0, 31)) + "x", *ct, err::kHandleNotFound},
      {"handle with a byte more", h + "0", *ct, err::kHandleNotFound},
      {"upper case handle",
       [&] {
         std::string u = h;
         std::transform(u.begin(), u.end(), u.begin(), ::toupper);
         return u == h ? u + "!" : u;
       }(),
       *ct, err::kHandleNotFound},
      {"23 bytes", h, Bytes(23), err::kMalformedCiphertext},
      {"24 bytes", h, Bytes(24), err::kDecryptionFailed},
      {"39 bytes", h, Bytes(39), err::kDecryptionFailed},
      {"wrong key", other, *ct, err::kDecryptionFailed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    expect_code(core->decrypt(r.handle, r.data), r.code);
  }
  auto pt = core->decrypt(h, *ct);
  ASSERT_TRUE(pt);
  EXPECT_EQ(std::string(pt->begin(), pt->end()), "payload");
}

TEST(CoreContentKeys, WrapAndUnwrap) {
  FixedCore core;
  const ContentKeyHandle outer = core->create_content_key();
  const ContentKeyHandle inner = core->create_content_key();
  const ContentKeyHandle stranger = core->create_content_key();
  const std::string missing(32, '0');

  expect_code(core->wrap_key(missing, inner), err::kHandleNotFound);
  expect_code(core->wrap_key(outer, missing), err::kHandleNotFound);

  const std::size_t before = core.drawn();
  auto wrapped = core->wrap_key(outer, inner);
  ASSERT_TRUE(wrapped);
  ASSERT_EQ(wrapped->size(), kWrappedKeyBytes);
  EXPECT_EQ(core.drawn(), before + 24);

  const std::size_t count = core->content_key_count();
  expect_code(core->unwrap_key(missing, Bytes(71)), err::kHandleNotFound);
  expect_code(core->unwrap_key(outer, ByteView(*wrapped).first(71)), err::kMalformedWrappedKey);
  Bytes longer = *wrapped;
  longer.push_back(0);
  expect_code(core->unwrap_key(outer, longer), err::kMalformedWrappedKey);
  expect_code(core->unwrap_key(stranger, *wrapped), err::kCannotUnwrap);
  Bytes altered = *wrapped;
  altered[30] ^= 1;
  expect_code(core->unwrap_key(outer, altered), err::kCannotUnwrap);
  EXPECT_EQ(core->content_key_count(), count);

  auto first = core->unwrap_key(outer, *wrapped);
  auto second = core->unwrap_key(outer, *wrapped);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_NE(*first, inner);
  expect_same_key(*core, *first, inner);
  expect_same_key(*core, *second, inner);

  // A key wrapped under itself.
  auto self = core->wrap_key(inner, inner);
  ASSERT_TRUE(self);
  auto back = core->unwrap_key(inner, *self);
  ASSERT_TRUE(back);
  expect_same_key(*core, *back, inner);
}

TEST(CoreContentKeys, WrappedKeyLayout) {
  FixedCore core;
  const Bytes draws = counting_bytes(4096, 1);
  const ContentKeyHandle outer = core->create_content_key();  // key = draws[0..32]
  const ContentKeyHandle inner = core->create_content_key();  // key = draws[48..80]
  auto wrapped = core->wrap_key(outer, inner);                // nonce = draws[96..120]
  ASSERT_TRUE(wrapped);
  Bytes expected(draws.begin() + 96, draws.begin() + 120);
  append(expected,
         crypto::seal(FixedView<32>(draws.data(), 32), FixedView<24>(draws.data() + 96, 24),
                      as_bytes("pelk-key-wrap-v1"), ByteView(draws).subspan(48, 32)));
  EXPECT_EQ(*wrapped, expected);
}

TEST(CoreEnvelopeV1, SealCodesAndDraws) {
  FixedCore core;
  const ContentKeyHandle h = core->create_content_key();
  const crypto::X25519Public good = crypto::x25519_public(seed32(9));
  const std::string missing(32, 'f');
  struct Row {
    const char* name;
    std::string handle;
    Bytes recipient;
    CoreErrorCode code;
  } rows[] = {
      {"unknown handle before a bad key", missing, Bytes(5), err::kHandleNotFound},
      {"31-byte key", h, Bytes(31, 9), err::kInvalidArgument},
      {"33-byte key", h, Bytes(33, 9), err::kInvalidArgument},
      {"zero key", h, Bytes(32, 0), err::kInvalidPublicKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t before = core.drawn();
    expect_code(core->seal_inner(r.handle, r.recipient), r.code);
    EXPECT_EQ(core.drawn(), before);
  }
  const std::size_t before = core.drawn();
  auto env = core->seal_inner(h, good);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->size(), kEnvelopeV1KeyBytes);
  EXPECT_EQ(core.drawn(), before + 56);
}

TEST(CoreEnvelopeV1, OpenCodes) {
  FixedCore core;
  expect_code(core->open_inner(Bytes(5)), err::kNoEncryptionKey);
  core->set(Slot::kEncryption, seed32(0x21));
  expect_code(core->open_inner(Bytes(103)), err::kMalformedEnvelope);
  expect_code(core->open_inner(Bytes(105)), err::kMalformedEnvelope);

  const ContentKeyHandle h = core->create_content_key();
  auto to_other = core->seal_inner(h, crypto::x25519_public(seed32(0x77)));
  ASSERT_TRUE(to_other);
  const std::size_t count = core->content_key_count();
  expect_code(core->open_inner(*to_other), err::kNotAddressedToMe);

  // A 104-byte envelope to this account whose message is not 32 bytes.
  const PublicKey own = Slot::public_from(Slot::kEncryption, seed32(0x21));
  FixedRandom rnd(counting_bytes(56, 3));
  auto odd = crypto::seal_bytes(rnd, Bytes(32, 1), own, as_bytes("nimbet-envelope-v2"));
  ASSERT_TRUE(odd);
  expect_code(core->open_inner(*odd), err::kNotAddressedToMe);  // other label
  EXPECT_EQ(core->content_key_count(), count);
}

TEST(CoreEnvelopeV1, SealToSelfThenOpen) {
  FixedCore core;
  core->generate(Slot::kEncryption);
  const ContentKeyHandle h = core->create_content_key();
  const PublicKey own =
      Slot::public_from(Slot::kEncryption, *core->vault_secret(Slot::kEncryption));
  auto env = core->seal_inner(h, own);
  ASSERT_TRUE(env);
  auto opened = core->open_inner(*env);
  ASSERT_TRUE(opened);
  EXPECT_NE(*opened, h);
  expect_same_key(*core, *opened, h);

  // The envelope format as a free function opens it with the X25519 secret.
  crypto::Secret<96> x = crypto::shake256_96(*core->vault_secret(Slot::kEncryption));
  auto plain =
      crypto::open_bytes(*env, FixedView<32>(x.data() + 64, 32), as_bytes("nimbet-envelope-v1"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 32u);
}

TEST(CoreSelfPair, SameSeedSameSecret) {
  FixedCore a, b, c;
  expect_code(a->self_pair_secret(), err::kNoEncryptionKey);
  a->set(Slot::kEncryption, seed32(5));
  b->set(Slot::kEncryption, seed32(5));
  c->set(Slot::kEncryption, seed32(6));
  auto sa = a->self_pair_secret(), sb = b->self_pair_secret(), sc = c->self_pair_secret();
  ASSERT_TRUE(sa && sb && sc);
  EXPECT_TRUE(crypto::same32(*sa, *sb));
  EXPECT_FALSE(crypto::same32(*sa, *sc));
  const auto seed = seed32(5);
  const crypto::Key32 direct = crypto::hkdf32(seed, std::nullopt, as_bytes("pelk-self-pair-v1"));
  EXPECT_TRUE(crypto::same32(*sa, direct));
  EXPECT_EQ(a.drawn(), 0u);
}

}  // namespace
}  // namespace pelk::core
