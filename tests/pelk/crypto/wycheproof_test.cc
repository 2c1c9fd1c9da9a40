// Wycheproof vectors for the classical primitives. Each case's verdict is
// checked both ways: valid cases must give the expected output, invalid
// ones must be refused, and acceptable ones are judged by the rule the
// core follows (noted per test).
#include <gtest/gtest.h>

#include <algorithm>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/wycheproof.h"
#include "pelk/crypto/x25519.h"

namespace pelk::crypto {
namespace {

using test::Case;
using test::EachCase;
using test::Fields;
using test::Verdict;

bool all_zero(ByteView b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

// x25519_shared follows RFC 7748 for every u (twist and non-canonical
// encodings included, the top bit ignored) and refuses only an all-zero
// result. So "acceptable" cases succeed with the listed secret unless that
// secret is zero (flag ZeroSharedSecret), where 27 is expected.
// x25519_key_class, which guards every key the core seals to, is stricter:
// it refuses twist points, non-canonical encodings, a set top bit and
// points of small order, and accepts the rest.
TEST(Wycheproof, X25519) {
  test::read_file("x25519_test.json", [](Fields& group, const EachCase& each) {
    EXPECT_EQ(group.text("curve"), "curve25519");
    each([](Case& c) {
      const Bytes priv = c.f.hex("private");
      const Bytes pub = c.f.hex("public");
      const Bytes shared = c.f.hex("shared");
      ASSERT_EQ(priv.size(), 32u);
      auto got = x25519_shared(FixedView<32>(priv.data(), 32), pub);
      const bool zero = all_zero(shared);
      EXPECT_EQ(zero, c.flagged("ZeroSharedSecret"));
      if (c.verdict == Verdict::kValid) {
        ASSERT_FALSE(zero);
      }
      if (zero) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), err::kInvalidPublicKey);
      } else {
        ASSERT_TRUE(got) << "code " << got.error();
        EXPECT_TRUE(std::equal(shared.begin(), shared.end(), got->data()));
      }

      const bool top_bit = pub.size() == 32 && (pub[31] & 0x80);
      const bool refused = top_bit || c.flagged("Twist") || c.flagged("LowOrderPublic") ||
                           c.flagged("NonCanonicalPublic");
      auto cls = x25519_key_class(pub);
      EXPECT_EQ(cls.has_value(), !refused);
      if (!cls) {
        EXPECT_EQ(cls.error(), err::kInvalidPublicKey);
      }
    });
  });
}

// The v1 file lists verification cases under one public key per group.
// The core's verification is strict; every valid case uses a prime-order
// key and a canonical S, so valid and invalid match the verdicts exactly.
TEST(Wycheproof, Ed25519Verify) {
  test::read_file("ed25519_test.json", [](Fields& group, const EachCase& each) {
    Fields key(group.at("publicKey"), group.where() + " publicKey");
    EXPECT_EQ(key.text("type"), "EDDSAPublicKey");
    EXPECT_EQ(key.text("curve"), "edwards25519");
    EXPECT_EQ(key.integer("keySize"), 255);
    const Bytes pk = key.hex("pk");
    // The DER, PEM and JWK members repeat the same key in other encodings.
    const std::string der = group.text("publicKeyDer");
    EXPECT_TRUE(der.ends_with(key.text("pk")));
    group.set_aside("publicKeyPem");
    group.set_aside("publicKeyJwk");
    each([&](Case& c) {
      const Bytes msg = c.f.hex("msg");
      const Bytes sig = c.f.hex("sig");
      ASSERT_NE(c.verdict, Verdict::kAcceptable);
      EXPECT_EQ(ed25519_verify(pk, msg, sig), c.verdict == Verdict::kValid);
    });
  });
}

// The older file carries the secret key as well: signing must reproduce
// every valid signature, and verification must agree with each verdict.
TEST(Wycheproof, Ed25519SignAndVerify) {
  test::read_file("eddsa_test_v0.json", [](Fields& group, const EachCase& each) {
    Fields key(group.at("key"), group.where() + " key");
    EXPECT_EQ(key.text("type"), "EDDSAKeyPair");
    EXPECT_EQ(key.text("curve"), "edwards25519");
    EXPECT_EQ(key.integer("keySize"), 255);
    const Bytes pk = key.hex("pk");
    const Bytes sk = key.hex("sk");
    ASSERT_EQ(sk.size(), 32u);
    const FixedView<32> seed(sk.data(), 32);
    const Ed25519Public derived = ed25519_public(seed);
    EXPECT_TRUE(std::equal(pk.begin(), pk.end(), derived.begin()));
    EXPECT_TRUE(group.text("keyDer").ends_with(key.text("pk")));
    group.set_aside("keyPem");
    group.set_aside("jwk");
    each([&](Case& c) {
      const Bytes msg = c.f.hex("msg");
      const Bytes sig = c.f.hex("sig");
      ASSERT_NE(c.verdict, Verdict::kAcceptable);
      const bool valid = c.verdict == Verdict::kValid;
      EXPECT_EQ(ed25519_verify(pk, msg, sig), valid);
      if (valid) {
        const Ed25519Signature mine = ed25519_sign(seed, msg);
        EXPECT_TRUE(std::equal(sig.begin(), sig.end(), mine.begin()));
      }
    });
  });
}

// Valid cases: seal gives ct || tag, open gives msg back, and a flipped,
// appended or dropped byte is refused. Invalid cases: open refuses them
// (a wrong nonce length among them).
TEST(Wycheproof, XChaCha20Poly1305) {
  test::read_file("xchacha20_poly1305_test.json", [](Fields& group, const EachCase& each) {
    EXPECT_EQ(group.integer("keySize"), 256);
    EXPECT_EQ(group.integer("tagSize"), 128);
    const std::int64_t iv_bits = group.integer("ivSize");
    each([&](Case& c) {
      const Bytes key = c.f.hex("key");
      const Bytes iv = c.f.hex("iv");
      const Bytes aad = c.f.hex("aad");
      const Bytes msg = c.f.hex("msg");
      const Bytes ct = c.f.hex("ct");
      const Bytes tag = c.f.hex("tag");
      ASSERT_EQ(key.size(), 32u);
      EXPECT_EQ(static_cast<std::int64_t>(iv.size() * 8), iv_bits);
      ASSERT_NE(c.verdict, Verdict::kAcceptable);
      const FixedView<32> k(key.data(), 32);
      Bytes sealed = ct;
      append(sealed, tag);
      auto opened = open(k, iv, aad, sealed);
      if (c.verdict == Verdict::kInvalid) {
        EXPECT_FALSE(opened);
        return;
      }
      ASSERT_EQ(iv.size(), 24u);
      ASSERT_TRUE(opened);
      EXPECT_TRUE(std::equal(msg.begin(), msg.end(), opened->begin(), opened->end()));
      EXPECT_EQ(seal(k, FixedView<24>(iv.data(), 24), aad, msg), sealed);

      Bytes flipped = sealed;
      flipped[c.id % flipped.size()] ^= 0x01;
      EXPECT_FALSE(open(k, iv, aad, flipped));
      Bytes longer = sealed;
      longer.push_back(0);
      EXPECT_FALSE(open(k, iv, aad, longer));
      Bytes shorter(sealed.begin(), sealed.end() - 1);
      EXPECT_FALSE(open(k, iv, aad, shorter));
    });
  });
}

// Invalid cases are requests for more than 255 * 32 bytes.
TEST(Wycheproof, HkdfSha256) {
  test::read_file("hkdf_sha256_test.json", [](Fields& group, const EachCase& each) {
    group.set_aside("keySize");  // the ikm length, repeated by each case
    each([](Case& c) {
      const Bytes ikm = c.f.hex("ikm");
      const Bytes salt = c.f.hex("salt");
      const Bytes info = c.f.hex("info");
      const Bytes okm = c.f.hex("okm");
      const std::int64_t size = c.f.integer("size");
      ASSERT_NE(c.verdict, Verdict::kAcceptable);
      SecretBytes out(static_cast<std::size_t>(size));
      const bool ok = hkdf_sha256(out, ikm, ByteView(salt), info);
      EXPECT_EQ(ok, c.verdict == Verdict::kValid);
      if (ok) {
        EXPECT_TRUE(std::equal(okm.begin(), okm.end(), out.begin(), out.end()));
        if (size == 32) {
          Secret<32> short_form = hkdf32(ikm, ByteView(salt), info);
          EXPECT_TRUE(std::equal(okm.begin(), okm.end(), short_form.data()));
        }
      }
    });
  });
}

// MAC files: the tag may be truncated to tagSize bits; invalid cases carry
// a modified tag that must not match.
template <class Mac>
void run_mac_file(const char* file, Mac mac) {
  test::read_file(file, [&](Fields& group, const EachCase& each) {
    group.set_aside("keySize");
    const std::size_t tag_bytes = static_cast<std::size_t>(group.integer("tagSize")) / 8;
    each([&](Case& c) {
      const Bytes key = c.f.hex("key");
      const Bytes msg = c.f.hex("msg");
      const Bytes tag = c.f.hex("tag");
      ASSERT_NE(c.verdict, Verdict::kAcceptable);
      const auto full = mac(key, msg);
      ASSERT_LE(tag_bytes, full.size());
      const bool match = tag.size() == tag_bytes && std::equal(tag.begin(), tag.end(), full.data());
      EXPECT_EQ(match, c.verdict == Verdict::kValid);
    });
  });
}

TEST(Wycheproof, HmacSha256) {
  run_mac_file("hmac_sha256_test.json", hmac_sha256);
}
TEST(Wycheproof, HmacSha512) {
  run_mac_file("hmac_sha512_test.json", hmac_sha512);
}

}  // namespace
}  // namespace pelk::crypto
