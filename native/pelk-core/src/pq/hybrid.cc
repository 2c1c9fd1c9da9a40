// The X-Wing style hybrid of ML-KEM-768 and X25519.
#include "pelk/pq/hybrid.h"

#include <cstring>

#include "pelk/crypto/shake.h"
#include "pelk/crypto/x25519.h"
#include "pelk/pq/keccak.h"
#include "pq/mlkem_internal.h"

namespace pelk::pq {
namespace {

// The six bytes that close the combiner's input; any change alters every shared secret derived
// here.
constexpr std::uint8_t kXWingLabel[6] = {0x5C, 0x2E, 0x2F, 0x2F, 0x5E, 0x5C};  // "\.//^\"
// The encapsulation key is not stored on its own: it is read out of dk_ at this offset, so
// encapsulation_key and public_key depend on dk_ keeping that layout.
constexpr std::size_t kDkEkOffset = mlkem::kDkPkeBytes;

}  // namespace

// Hashes the ML-KEM secret, the X25519 secret, the X25519 ciphertext, the recipient's X25519
// public key and the label, in that order, with SHA3-256. Encapsulate and decapsulate must pass
// the same four values in the same order, or the two sides derive different secrets.
SharedSecret combiner(FixedView<32> ss_m, FixedView<32> ss_x, FixedView<32> ct_x,
                      FixedView<32> pk_x) {
  Sha3_256 h;  // its state is wiped when it goes
  h.absorb(ss_m);
  h.absorb(ss_x);
  h.absorb(ct_x);
  h.absorb(pk_x);
  h.absorb(kXWingLabel);
  SharedSecret ss;
  h.finish(ss.span());
  return ss;
}

EncKeys EncKeys::from_seed(FixedView<32> seed) {
  // The 96 bytes are split three ways: bytes 0-31 are d, bytes 32-63 are z (passed to key
  // generation and not kept), and bytes 64-95 are the X25519 secret.
  const crypto::Secret<96> x = crypto::shake256_96(seed);  // d || z || sk_X
  EncKeys keys;
  std::memcpy(keys.d_.data(), x.data(), 32);
  std::memcpy(keys.sk_x_.data(), x.data() + 64, 32);
  std::array<std::uint8_t, kMlKemEkBytes> ek;
  ml_kem_keygen_internal(ek, keys.dk_.span(), keys.d_.view(), FixedView<32>(x.data() + 32, 32));
  keys.pk_x_ = crypto::x25519_public(keys.sk_x_);
  return keys;
}

FixedView<kMlKemEkBytes> EncKeys::encapsulation_key() const {
  return FixedView<kMlKemEkBytes>(dk_.data() + kDkEkOffset, kMlKemEkBytes);
}

HybridPublicKey EncKeys::public_key() const {
  HybridPublicKey out;
  std::memcpy(out.data(), dk_.data() + kDkEkOffset, kMlKemEkBytes);
  std::memcpy(out.data() + kMlKemEkBytes, pk_x_.data(), 32);
  return out;
}

CoreResult<SharedSecret> EncKeys::decapsulate(ByteView ciphertext) const {
  // A ciphertext is the ML-KEM ciphertext followed by the 32-byte X25519 ephemeral public key, and
  // the length is checked before either part is sliced out.
  if (ciphertext.size() != kKemCiphertextBytes) return fail(err::kMalformedEnvelope);
  const FixedView<kMlKemCtBytes> ct_m(ciphertext.data(), kMlKemCtBytes);
  const FixedView<32> ct_x(ciphertext.data() + kMlKemCtBytes, 32);

  SharedSecret ss_m;
  // This call returns no status, so only the X25519 step below can make decapsulation fail.
  ml_kem_decaps_internal(ss_m.span(), dk_.view(), ct_m);
  auto ss_x = crypto::x25519_shared(sk_x_, ct_x);
  if (!ss_x) return fail(err::kInvalidPublicKey);
  return combiner(ss_m, *ss_x, ct_x, pk_x_);
}

CoreResult<RecipientKey> RecipientKey::parse(ByteView bytes) {
  // The key must be the ML-KEM encapsulation key followed by the 32-byte X25519 public key, and
  // nothing else.
  if (bytes.size() != kHybridPublicKeyBytes) return fail(err::kPqKeyRequired);
  const ByteView pk_x = bytes.subspan(kMlKemEkBytes);
  if (auto cls = crypto::x25519_key_class(pk_x); !cls) return fail(cls.error());
  const FixedView<kMlKemEkBytes> ek(bytes.data(), kMlKemEkBytes);
  if (!ml_kem_ek_modulus_check(ek)) return fail(err::kInvalidPublicKey);

  RecipientKey key;
  std::memcpy(key.bytes_.data(), bytes.data(), kHybridPublicKeyBytes);
  // Hashing ek once at parse time lets every encapsulation reuse h_ek_ instead of hashing the
  // large key again.
  sha3_256(key.h_ek_, ek);
  return key;
}

CoreResult<Encapsulation> RecipientKey::encapsulate(RandomSource& random) const {
  crypto::Secret<kEncapsulationSeedBytes> e;
  random.draw(e.span());
  return encapsulate_derand(e);
}

CoreResult<Encapsulation> RecipientKey::encapsulate_derand(
    FixedView<kEncapsulationSeedBytes> e) const {
  // The seed's first 32 bytes are the ML-KEM message m, and the 32 bytes from offset 32 are the
  // X25519 ephemeral secret.
  const std::uint8_t* m = e.data();
  const FixedView<32> ek_x(e.data() + 32, 32);
  const FixedView<32> pk_x(bytes_.data() + kMlKemEkBytes, 32);

  Encapsulation out;
  SharedSecret ss_m;
  mlkem::encaps_internal(ss_m.data(), out.ciphertext.data(), bytes_.data(), h_ek_.data(), m);
  const auto ct_x = crypto::x25519_public(ek_x);
  std::memcpy(out.ciphertext.data() + kMlKemCtBytes, ct_x.data(), 32);
  auto ss_x = crypto::x25519_shared(ek_x, pk_x);
  if (!ss_x) return fail(err::kInvalidPublicKey);
  // The values passed here match decapsulate, which takes ct_x from the ciphertext and pk_x from
  // its own key.
  out.shared_secret = combiner(ss_m, *ss_x, ct_x, pk_x);
  return out;
}

}  // namespace pelk::pq
