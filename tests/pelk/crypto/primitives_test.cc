// Edge cases of the primitives: AEAD lengths, HKDF salts, the X25519 key
// classes, strict Ed25519 keys and signatures, same32 and kid.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/ct.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/kid.h"
#include "pelk/crypto/secret.h"
#include "pelk/crypto/sodium.h"
#include "pelk/crypto/wycheproof.h"
#include "pelk/crypto/x25519.h"

namespace pelk::crypto {
namespace {

using test::from_hex;

Bytes filled(std::size_t n, std::uint8_t v) {
  return Bytes(n, v);
}

std::array<std::uint8_t, 32> key32(std::uint8_t v) {
  std::array<std::uint8_t, 32> k;
  k.fill(v);
  return k;
}

// ---- AEAD -------------------------------------------------------------------

TEST(Secret, MovesWipeTheSourceButNeverTheKeyItself) {
  Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  const Key32 want = k;
  Key32& same = k;
  k = std::move(same);
  EXPECT_TRUE(ct_equal(ByteView(k), ByteView(want)));

  Key32 moved = std::move(k);
  EXPECT_TRUE(ct_equal(ByteView(moved), ByteView(want)));
  EXPECT_TRUE(std::all_of(k.data(), k.data() + k.size(), [](std::uint8_t b) { return b == 0; }));
  Key32 assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(ct_equal(ByteView(assigned), ByteView(want)));
  EXPECT_TRUE(std::all_of(moved.data(), moved.data() + 32, [](std::uint8_t b) { return b == 0; }));
}

TEST(SodiumDeathTest, FailedInitialisationStopsWithAMessage) {
  EXPECT_TRUE(require_sodium(0));
  EXPECT_TRUE(require_sodium(1));  // already initialised
  EXPECT_DEATH((void)require_sodium(-1), "libsodium could not be initialised");
}

TEST(Aead, OpenRefusesBadLengths) {
  const auto key = key32(7);
  const Bytes nonce24 = filled(24, 1);
  const Bytes sealed = seal(key, FixedView<24>(nonce24.data(), 24), {}, as_bytes("hello"));
  struct Row {
    const char* name;
    std::size_t nonce_len;
    std::size_t sealed_len;
  } rows[] = {
      {"nonce 23", 23, sealed.size()}, {"nonce 25", 25, sealed.size()},
      {"nonce 0", 0, sealed.size()},   {"sealed empty", 24, 0},
      {"sealed 15", 24, 15},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes nonce = filled(r.nonce_len, 1);
    EXPECT_FALSE(open(key, nonce, {}, ByteView(sealed).first(r.sealed_len)));
  }
}

TEST(Aead, TagAloneOpensToEmpty) {
  const auto key = key32(9);
  const Bytes nonce = filled(24, 3);
  const Bytes ad = {1, 2, 3};
  const Bytes tag = seal(key, FixedView<24>(nonce.data(), 24), ad, {});
  ASSERT_EQ(tag.size(), 16u);
  auto plain = open(key, nonce, ad, tag);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());
  EXPECT_FALSE(open(key, nonce, {}, tag));  // other associated data
}

TEST(Aead, WrongKeyOrAlteredByteRefused) {
  const auto key = key32(1);
  const Bytes nonce = filled(24, 2);
  const Bytes msg = filled(100, 0x5a);
  const Bytes sealed = seal(key, FixedView<24>(nonce.data(), 24), {}, msg);
  EXPECT_FALSE(open(key32(2), nonce, {}, sealed));
  for (std::size_t i = 0; i < sealed.size(); i += 13) {
    Bytes bad = sealed;
    bad[i] ^= 0x80;
    EXPECT_FALSE(open(key, nonce, {}, bad)) << "byte " << i;
  }
  Bytes out(msg.size(), 0xff);
  Bytes bad = sealed;
  bad.back() ^= 1;
  EXPECT_FALSE(open_into(out, key, nonce, {}, bad));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
  ASSERT_TRUE(open_into(out, key, nonce, {}, sealed));
  EXPECT_EQ(out, msg);
}

// ---- HKDF ---------------------------------------------------------------

TEST(Hkdf, AbsentZeroAndEmptySaltAgree) {
  const Bytes ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const Bytes zeros(32, 0);
  const Secret<32> absent = hkdf32(ikm, std::nullopt, as_bytes("info"));
  const Secret<32> zero = hkdf32(ikm, ByteView(zeros), as_bytes("info"));
  const Secret<32> empty = hkdf32(ikm, ByteView(), as_bytes("info"));
  EXPECT_TRUE(same32(absent, zero));
  EXPECT_TRUE(same32(absent, empty));
  // RFC 5869 A.3 (no salt, no info), first 32 bytes of its OKM.
  const Bytes okm = from_hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
  const Secret<32> a3 = hkdf32(ikm, std::nullopt, {});
  EXPECT_TRUE(std::equal(okm.begin(), okm.end(), a3.data()));
}

TEST(Same32, EveryByteCounts) {
  const auto a = key32(0x42);
  EXPECT_TRUE(same32(a, a));
  for (std::size_t i = 0; i < 32; ++i) {
    auto b = a;
    b[i] ^= 0x01;
    EXPECT_FALSE(same32(a, b)) << i;
  }
}

TEST(Kid, HashesLabelWithNulThenKey) {
  Bytes key(1216);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  Bytes message(as_bytes("pelk-pq/kid-v1").begin(), as_bytes("pelk-pq/kid-v1").end());
  message.push_back(0);
  append(message, key);
  ASSERT_EQ(message.size(), 1231u);
  const auto digest = sha256(message);
  const KeyId id = kid(FixedView<1216>(key.data(), 1216));
  EXPECT_TRUE(std::equal(id.begin(), id.end(), digest.begin()));
}

// ---- X25519 key classes ---------------------------------------------------

// Encodings of the points of small order on Curve25519 (u = 0, 1, -1 and the
// two points of order 8) and of the non-canonical u = p and p + 1.
const char* const kSmallOrderU[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
};

TEST(X25519KeyClass, RefusesTable) {
  const X25519Public good = x25519_public(key32(0x11));
  Bytes top_bit(good.begin(), good.end());
  top_bit[31] |= 0x80;
  struct Row {
    std::string name;
    Bytes key;
    CoreErrorCode code;
  } rows[] = {
      {"31 bytes", Bytes(good.begin(), good.end() - 1), err::kInvalidArgument},
      {"33 bytes",
       [&] {
         Bytes b(good.begin(), good.end());
         b.push_back(0);
         return b;
       }(),
       err::kInvalidArgument},
      {"empty", Bytes(), err::kInvalidArgument},
      {"top bit set", top_bit, err::kInvalidPublicKey},
      {"u = p", from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       err::kInvalidPublicKey},
      {"u = p + 1", from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       err::kInvalidPublicKey},
      {"u = 2^255 - 1",
       from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
       err::kInvalidPublicKey},
      // u = 2 lies on the twist: 2^3 + A 2^2 + 2 is not a square.
      {"twist u = 2", from_hex("0200000000000000000000000000000000000000000000000000000000000000"),
       err::kInvalidPublicKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = x25519_key_class(r.key);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), r.code);
  }
  for (const char* hex : kSmallOrderU) {
    SCOPED_TRACE(hex);
    auto got = x25519_key_class(from_hex(hex));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), err::kInvalidPublicKey);
  }
}

TEST(X25519KeyClass, AcceptsPublicKeysOfSecrets) {
  Bytes secret(32);
  for (int i = 0; i < 200; ++i) {
    randombytes_buf(secret.data(), secret.size());
    const X25519Public pub = x25519_public(FixedView<32>(secret.data(), 32));
    EXPECT_TRUE(x25519_key_class(pub)) << i;
  }
  // The base point u = 9 itself.
  EXPECT_TRUE(x25519_key_class(
      from_hex("0900000000000000000000000000000000000000000000000000000000000000")));
}

// A key on the twist is refused even though X25519 itself computes with it.
TEST(X25519KeyClass, TwistPointStillMultiplies) {
  const Bytes twist = from_hex("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(x25519_key_class(twist));
  EXPECT_TRUE(x25519_shared(key32(5), twist));
}

TEST(X25519Shared, SmallOrderAndLengths) {
  const auto secret = key32(0x33);
  for (const char* hex : kSmallOrderU) {
    SCOPED_TRACE(hex);
    Bytes u = from_hex(hex);
    auto got = x25519_shared(secret, u);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), err::kInvalidPublicKey);
    u[31] |= 0x80;  // the top bit is ignored
    EXPECT_FALSE(x25519_shared(secret, u));
  }
  auto shortk = x25519_shared(secret, Bytes(31, 9));
  ASSERT_FALSE(shortk);
  EXPECT_EQ(shortk.error(), err::kInvalidArgument);
  // Both sides agree.
  const auto other = key32(0x44);
  auto ab = x25519_shared(secret, x25519_public(other));
  auto ba = x25519_shared(other, x25519_public(secret));
  ASSERT_TRUE(ab && ba);
  EXPECT_TRUE(same32(*ab, *ba));
}

// ---- Ed25519 --------------------------------------------------------------

// The eight points of small order in Edwards form (canonical encodings),
// and the same with the sign bit set where that is also a refusal.
const char* const kSmallOrderEd[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
    "0100000000000000000000000000000000000000000000000000000000000080",  // identity, x = 0 signed
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // order 2, signed
};

TEST(Ed25519KeyStrict, RefusesSmallOrderTorsionAndNonCanonical) {
  for (const char* hex : kSmallOrderEd) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(ed25519_key_strict(from_hex(hex)));
  }
  const Ed25519Public good = ed25519_public(key32(1));
  EXPECT_TRUE(ed25519_key_strict(good));
  EXPECT_FALSE(ed25519_key_strict(ByteView(good).first(31)));
  Bytes longer(good.begin(), good.end());
  longer.push_back(0);
  EXPECT_FALSE(ed25519_key_strict(longer));

  // A prime-order key plus a point of order 8: on the curve, not small
  // order, but outside the prime-order subgroup.
  Bytes torsion(32);
  const Bytes t8 = from_hex(kSmallOrderEd[4]);
  ASSERT_EQ(crypto_core_ed25519_add(torsion.data(), good.data(), t8.data()), 0);
  EXPECT_FALSE(ed25519_key_strict(torsion));

  // y >= p: only y < 19 has a second encoding, y + p. No point of prime
  // order has such a y (the curve points among them carry torsion), so
  // every encoding y + p must be refused, whatever its sign bit.
  for (std::uint8_t y = 0; y < 19; ++y) {
    for (std::uint8_t sign : {0x00, 0x80}) {
      Bytes non_canonical =
          from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
      non_canonical[0] = static_cast<std::uint8_t>(0xed + y);
      non_canonical[31] |= sign;
      EXPECT_FALSE(ed25519_key_strict(non_canonical)) << "y = " << int(y);
    }
  }
}

struct SignFixture {
  std::array<std::uint8_t, 32> seed = key32(0x21);
  Ed25519Public pk = ed25519_public(seed);
  Bytes msg = Bytes(as_bytes("a message").begin(), as_bytes("a message").end());
  Ed25519Signature sig = ed25519_sign(seed, msg);
};

const char* const kGroupOrder = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

TEST(Ed25519Verify, RefusesTable) {
  SignFixture f;
  ASSERT_TRUE(ed25519_verify(f.pk, f.msg, f.sig));
  const Bytes sig(f.sig.begin(), f.sig.end());
  const Bytes order = from_hex(kGroupOrder);

  Bytes s_is_order = sig;
  std::copy(order.begin(), order.end(), s_is_order.begin() + 32);
  // S + l verifies under a check that reduces S; it must not here.
  Bytes s_plus_order = sig;
  sodium_add(s_plus_order.data() + 32, order.data(), 32);
  Bytes flipped_r = sig;
  flipped_r[0] ^= 1;
  Bytes other_msg = f.msg;
  other_msg.push_back('!');

  struct Row {
    const char* name;
    Bytes pk;
    Bytes msg;
    Bytes sig;
  } rows[] = {
      {"63-byte signature", Bytes(f.pk.begin(), f.pk.end()), f.msg,
       Bytes(sig.begin(), sig.end() - 1)},
      {"65-byte signature", Bytes(f.pk.begin(), f.pk.end()), f.msg,
       [&] {
         Bytes b = sig;
         b.push_back(0);
         return b;
       }()},
      {"S = l", Bytes(f.pk.begin(), f.pk.end()), f.msg, s_is_order},
      {"S + l", Bytes(f.pk.begin(), f.pk.end()), f.msg, s_plus_order},
      {"altered R", Bytes(f.pk.begin(), f.pk.end()), f.msg, flipped_r},
      {"other message", Bytes(f.pk.begin(), f.pk.end()), other_msg, sig},
      {"31-byte key", Bytes(f.pk.begin(), f.pk.end() - 1), f.msg, sig},
      {"identity key", from_hex(kSmallOrderEd[0]), f.msg, sig},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(ed25519_verify(r.pk, r.msg, r.sig));
  }
}

// With R the identity and S = k a (mod l), [S]B - [k]A is the identity, so
// the plain equation holds (and so would a cofactored one); only the test
// that R is not of small order refuses the signature.
TEST(Ed25519Verify, SmallOrderRRefusedEvenWhenEquationHolds) {
  SignFixture f;
  const auto h = sha512(f.seed);
  std::array<std::uint8_t, 64> wide{};
  std::copy_n(h.begin(), 32, wide.begin());
  wide[0] &= 248;
  wide[31] &= 127;
  wide[31] |= 64;
  std::array<std::uint8_t, 32> a;
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());

  Bytes sig = from_hex(kSmallOrderEd[0]);  // R = identity
  Bytes hashed = sig;
  append(hashed, f.pk);
  append(hashed, f.msg);
  const auto kh = sha512(hashed);
  std::array<std::uint8_t, 32> k;
  crypto_core_ed25519_scalar_reduce(k.data(), kh.data());
  std::array<std::uint8_t, 32> s;
  crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
  append(sig, s);

  // The equation holds: [S]B equals [k]A.
  std::array<std::uint8_t, 32> sb, ka;
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), f.pk.data()), 0);
  ASSERT_EQ(sb, ka);
  EXPECT_FALSE(ed25519_verify(f.pk, f.msg, sig));
}

TEST(Ed25519Sign, Rfc8032Test1) {
  // RFC 8032 section 7.1, TEST 1 (empty message).
  const Bytes seed = from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const Bytes pk = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Bytes sig = from_hex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b4"
      "6bd25bf5f0595bbe24655141438e7a100b");
  const FixedView<32> s(seed.data(), 32);
  const Ed25519Public got_pk = ed25519_public(s);
  EXPECT_TRUE(std::equal(pk.begin(), pk.end(), got_pk.begin()));
  const Ed25519Signature got = ed25519_sign(s, {});
  EXPECT_TRUE(std::equal(sig.begin(), sig.end(), got.begin()));
  EXPECT_TRUE(ed25519_verify(pk, {}, sig));
}

}  // namespace
}  // namespace pelk::crypto
