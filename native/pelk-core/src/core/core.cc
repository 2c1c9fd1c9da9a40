// Core: slots, their public keys, plain signing and the signed statements.
#include "pelk/core/core.h"

#include <algorithm>

#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/shake.h"
#include "pelk/crypto/x25519.h"
#include "pelk/hex.h"
#include "pelk/pq/hybrid.h"

namespace pelk::core {

namespace {

// Labels hashed or signed with their terminating NUL: sizeof counts it.
constexpr char kIdSeedLabel[] = "pelk-core/id-seed-v1";
// Twenty characters plus the NUL make 21; each assert pins the exact byte count that is hashed or
// signed.
static_assert(sizeof kIdSeedLabel == 21);
constexpr char kEncKeyV2Label[] = "pelk-core/enc-key-v2";
static_assert(sizeof kEncKeyV2Label == 21);
constexpr char kEncKeyV3Label[] = "pelk-core/enc-key-v3";
static_assert(sizeof kEncKeyV3Label == 21);
// All three statement labels begin with kReservedPrefix, which is what lets sign refuse plain
// messages that could pass for a statement.
constexpr char kDeviceCertLabel[] = "pelk-core/device-cert-v2";
static_assert(sizeof kDeviceCertLabel == 25);

// Messages that begin with these 10 bytes are the core's own statements.
constexpr std::string_view kReservedPrefix = "pelk-core/";

// The caller passes sizeof the array, so the view ends just after the terminating NUL.
ByteView with_nul(const char* label, std::size_t size_with_nul) {
  return {reinterpret_cast<const std::uint8_t*>(label), size_with_nul};
}

}  // namespace

// SHAKE256 over the NUL-terminated label and the account seed gives 64 bytes. Only the first 32
// are used, as the Ed25519 seed, so the stored account seed is never a signing key itself.
crypto::Secret<64> id_seeds(FixedView<32> account_seed) {
  return crypto::shake256_64(with_nul(kIdSeedLabel, sizeof kIdSeedLabel), account_seed);
}

// ---- Slot ----------------------------------------------------------------

CoreResult<Slot> Slot::from_index(std::uint32_t index) {
  if (index >= kCount) return fail(err::kInvalidArgument);
  return Slot(static_cast<Value>(index));
}

// The two old names get kLegacyKeyFormat, apart from unknown names, which get kInvalidArgument.
CoreResult<Slot> Slot::from_vault_name(std::string_view name) {
  if (name == "account-seed-v2") return Slot(kAccount);
  if (name == "device") return Slot(kDevice);
  if (name == "enc-seed-v2") return Slot(kEncryption);
  if (name == "recovery") return Slot(kRecovery);
  if (name == "account" || name == "enc") return fail(err::kLegacyKeyFormat);
  return fail(err::kInvalidArgument);
}

// Account: Ed25519 from the first half of id_seeds. Device: the secret is the Ed25519 seed.
// Encryption and link: bytes 64..96 of SHAKE256 over the secret are the X25519 secret. Recovery:
// the secret is the X25519 secret itself.
PublicKey Slot::public_from(Slot slot, FixedView<32> secret) {
  switch (slot.value()) {
    case kAccount: {
      crypto::Secret<64> ids = id_seeds(secret);
      return crypto::ed25519_public(FixedView<32>(ids.data(), 32));
    }
    case kDevice:
      return crypto::ed25519_public(secret);
    case kEncryption:
    case kLink: {
      crypto::Secret<96> x = crypto::shake256_96(secret);
      return crypto::x25519_public(FixedView<32>(x.data() + 64, 32));
    }
    case kRecovery:
      return crypto::x25519_public(secret);
  }
  // Reached only for a value outside the cases above; it yields a value-initialized key.
  return {};
}

// Only 0, 1 and 2 are valid kinds; for example, 3 is refused.
CoreResult<EnvelopeKind> envelope_kind_from(std::uint32_t kind) {
  if (kind > 2) return fail(err::kInvalidArgument);
  return static_cast<EnvelopeKind>(kind);
}

// ---- Core: lifetime and slots ---------------------------------------------

Core::Core() : Core(std::make_unique<OsRandom>()) {}

Core::Core(std::unique_ptr<RandomSource> random) : random_(std::move(random)) {}

Core::~Core() {
  // Slots and content keys are wiped before the random source goes.
  forget_all();
}

// The fresh secret fills a Key32, and its public key is derived before it is stored in the slot.
PublicKey Core::generate(Slot slot) {
  crypto::Key32 secret;
  random().draw(secret.span());
  PublicKey pub = Slot::public_from(slot, secret);
  set(slot, secret);
  return pub;
}

void Core::set(Slot slot, FixedView<32> secret) {
  auto& s = slots_[slot.index()];
  if (s) {
    // Overwriting in place replaces every old byte.
    std::copy(secret.begin(), secret.end(), s->data());
  } else {
    s = std::make_unique<crypto::Key32>(secret);
  }
}

// The length is checked against kSeedBytes before the bytes are viewed as 32, so a short input
// never reaches public_from or set.
CoreResult<PublicKey> Core::load(Slot slot, ByteView secret) {
  if (secret.size() != kSeedBytes) return fail(err::kInvalidArgument);
  FixedView<32> fixed(secret.data(), 32);
  PublicKey pub = Slot::public_from(slot, fixed);
  set(slot, fixed);
  return pub;
}

// Either failure is passed on unchanged, and no slot is written when the name is unknown.
CoreResult<LoadedSlot> Core::load_vault(std::string_view name, ByteView secret) {
  CoreResult<Slot> slot = Slot::from_vault_name(name);
  if (!slot) return fail(slot.error());
  CoreResult<PublicKey> pub = load(*slot, secret);
  if (!pub) return fail(pub.error());
  return LoadedSlot{*slot, *pub};
}

void Core::clear(Slot slot) {
  slots_[slot.index()].reset();
}

void Core::forget_all() {
  for (auto& s : slots_) s.reset();
  keys_.clear();
}

// ---- Signing ---------------------------------------------------------------

CoreResult<crypto::Key32> Core::slot_signing_seed(Slot slot) const {
  const crypto::Key32* secret = slot_secret(slot);
  // Only the account and device slots can sign. The account signs with the seed from id_seeds, the
  // device with its stored secret, and both come back as copies.
  if (slot == Slot::kAccount) {
    if (!secret) return fail(err::kNoAccountKey);
    crypto::Secret<64> ids = id_seeds(*secret);
    return crypto::Key32(FixedView<32>(ids.data(), 32));
  }
  if (slot == Slot::kDevice) {
    if (!secret) return fail(err::kNoDeviceKey);
    return crypto::Key32(*secret);
  }
  return fail(err::kInvalidArgument);
}

// The slot is checked first, so an encryption slot with a reserved message gets kInvalidArgument.
// After that, any message of at least 10 bytes that starts with "pelk-core/" is refused.
CoreResult<Signature> Core::sign(Slot slot, ByteView message) {
  if (slot != Slot::kAccount && slot != Slot::kDevice) return fail(err::kInvalidArgument);
  if (message.size() >= kReservedPrefix.size() &&
      std::equal(kReservedPrefix.begin(), kReservedPrefix.end(), message.begin())) {
    return fail(err::kCoreOnlyStatement);
  }
  CoreResult<crypto::Key32> seed = slot_signing_seed(slot);
  if (!seed) return fail(seed.error());
  return crypto::ed25519_sign(*seed, message);
}

// The signed bytes are the label with its NUL followed directly by the body. Only the account key
// signs them.
CoreResult<Signature> Core::sign_statement(ByteView label_with_nul, ByteView body) {
  CoreResult<crypto::Key32> seed = slot_signing_seed(Slot::kAccount);
  if (!seed) return fail(seed.error());
  Bytes message(label_with_nul.begin(), label_with_nul.end());
  append(message, body);
  return crypto::ed25519_sign(*seed, message);
}

CoreResult<Signature> Core::sign_encryption_key() {
  if (!has(Slot::kAccount)) return fail(err::kNoAccountKey);
  const crypto::Key32* enc = slot_secret(Slot::kEncryption);
  if (!enc) return fail(err::kNoEncryptionKey);
  PublicKey pub = Slot::public_from(Slot::kEncryption, *enc);
  return sign_statement(with_nul(kEncKeyV2Label, sizeof kEncKeyV2Label), pub);
}

// This is like the v2 statement, but it signs the hybrid key, and any error from
// encryption_hybrid_key is passed on.
CoreResult<Signature> Core::sign_encryption_key_v3() {
  if (!has(Slot::kAccount)) return fail(err::kNoAccountKey);
  CoreResult<pq::HybridPublicKey> hybrid = encryption_hybrid_key();
  if (!hybrid) return fail(hybrid.error());
  return sign_statement(with_nul(kEncKeyV3Label, sizeof kEncKeyV3Label), *hybrid);
}

// The signature binds the device's Ed25519 public key to the account key under the device-cert
// label.
CoreResult<Signature> Core::sign_device_certificate() {
  if (!has(Slot::kAccount)) return fail(err::kNoAccountKey);
  const crypto::Key32* device = slot_secret(Slot::kDevice);
  if (!device) return fail(err::kNoDeviceKey);
  PublicKey pub = Slot::public_from(Slot::kDevice, *device);
  return sign_statement(with_nul(kDeviceCertLabel, sizeof kDeviceCertLabel), pub);
}

// ---- Content-key map --------------------------------------------------------

CoreResult<crypto::Key32> Core::content_key(std::string_view handle) const {
  // The caller gets its own copy of the key, and the map entry stays in place.
  auto it = keys_.find(handle);
  if (it == keys_.end()) return fail(err::kHandleNotFound);
  return crypto::Key32(*it->second);
}

// The handle is the lowercase hex of kHandleRandomBytes random bytes, drawn from the core's
// source.
ContentKeyHandle Core::store_key(const crypto::Key32& key) {
  std::array<std::uint8_t, kHandleRandomBytes> raw;
  random().draw(raw);
  ContentKeyHandle handle = hex_lower(raw);
  auto fresh = std::make_unique<crypto::Key32>(key);
  // A repeated handle (128 random bits) takes the old entry's place; the
  // old key is wiped as its owner goes.
  keys_.insert_or_assign(handle, std::move(fresh));
  return handle;
}

}  // namespace pelk::core
