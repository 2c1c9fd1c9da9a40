// Core: the one stateful object of the security core. It keeps the account's
// seeds in five key slots and content keys under random handles, and owns the
// random source every nonce, seed, handle and ephemeral key is drawn from.
// Callers get public keys, signatures, sealed data and derived values; key
// material leaves it by two calls only, each returning a wiping copy:
// vault_secret, a slot's seed for the holder to keep in the keychain, and
// self_pair_secret, the key the account's own devices share (the bridge
// hands it to the front end as selfPairSecret). Content keys never leave.
//
// Core has no lock of its own; its holder serialises every call. Each
// operation draws all its random bytes before it changes any state, so a
// Fault thrown by the random source leaves the core as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelk/bytes.h"
#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"
#include "pelk/pq/binding.h"
#include "pelk/pq/hybrid.h"
#include "pelk/random.h"
#include "pelk/ticket/ticket.h"

namespace pelk::core {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// ContentKeyHandle: 32 lower-case hex characters of 16 random bytes.
using ContentKeyHandle = std::string;

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kHandleRandomBytes = 16;
inline constexpr std::size_t kWrappedKeyBytes = 72;
inline constexpr std::size_t kEnvelopeV1KeyBytes = 104;   // 72 + 32
inline constexpr std::size_t kEnvelopeV2KeyBytes = 1201;  // 1169 + 32
inline constexpr std::size_t kLinkSeedsBytes = 64;
inline constexpr std::size_t kLinkedKeysBytes = 64;

// Slot names one of the five key slots.
class Slot {
 public:
  enum Value : std::uint8_t {
    kAccount = 0,     // account seed, "account-seed-v2"
    kDevice = 1,      // device Ed25519 seed, "device"
    kEncryption = 2,  // encryption seed, "enc-seed-v2"
    kRecovery = 3,    // recovery X25519 secret, "recovery"
    kLink = 4,        // link seed, only while a device link is under way
  };
  static constexpr std::size_t kCount = 5;

  constexpr Slot(Value v) : v_(v) {}
  constexpr std::uint8_t index() const { return v_; }
  constexpr Value value() const { return v_; }
  friend constexpr bool operator==(Slot a, Slot b) { return a.v_ == b.v_; }

  // from_index: 0..4, anything else is 18.
  static CoreResult<Slot> from_index(std::uint32_t index);
  // from_vault_name maps a keychain entry name to its slot: the former names
  // "account" and "enc" give 35, any other unknown name 18.
  static CoreResult<Slot> from_vault_name(std::string_view name);
  // public_from: the public key that the slot's secret stands for.
  static PublicKey public_from(Slot slot, FixedView<32> secret);

 private:
  Value v_;
};

// IdSeeds: SHAKE256("pelk-core/id-seed-v1\0" || account seed) to 64 bytes.
// Bytes 0..32 are the account's Ed25519 seed, 32..64 the ML-DSA-65 seed.
crypto::Secret<64> id_seeds(FixedView<32> account_seed);

// LoadedSlot: the result of Core::load_vault.
struct LoadedSlot {
  Slot slot;
  PublicKey public_key;
};

// EnvelopeKind selects the label of a content-key EnvelopeV2.
enum class EnvelopeKind : std::uint8_t { kEnvelope = 0, kNote = 1, kKeep = 2 };

// envelope_kind_from: 0..2, anything else is 18.
CoreResult<EnvelopeKind> envelope_kind_from(std::uint32_t kind);

class Core {
 public:
  // Core over the operating system's random source.
  Core();
  // Core over a given source (tests pin the draw order with FixedRandom).
  explicit Core(std::unique_ptr<RandomSource> random);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // ---- Slots and signed statements -------------------------------------

  // has reports whether the slot holds a secret.
  bool has(Slot slot) const { return slots_[slot.index()] != nullptr; }
  // public_key: the public key that the slot's secret stands for; nothing
  // when the slot is empty.
  std::optional<PublicKey> public_key(Slot slot) const {
    if (!has(slot)) return std::nullopt;
    return Slot::public_from(slot, *slots_[slot.index()]);
  }
  // vault_secret: a copy of the slot's secret, for the holder to save in the
  // keychain and for nothing else; nothing when the slot is empty.
  std::optional<crypto::Key32> vault_secret(Slot slot) const {
    if (!has(slot)) return std::nullopt;
    return *slots_[slot.index()];
  }

  // generate draws a new 32-byte secret into the slot; returns its public key.
  PublicKey generate(Slot slot);
  // set replaces the slot's secret (the old one is wiped).
  void set(Slot slot, FixedView<32> secret);
  // load: 18 unless the secret is 32 bytes (the slot is then unchanged).
  [[nodiscard]] CoreResult<PublicKey> load(Slot slot, ByteView secret);
  // load_vault: the slot named by a keychain entry (35, 18), then load.
  [[nodiscard]] CoreResult<LoadedSlot> load_vault(std::string_view name, ByteView secret);
  // clear wipes and empties the slot.
  void clear(Slot slot);
  // forget_all wipes every slot and every content key.
  void forget_all();

  // sign: 18 for slots other than 0 and 1, 29 for a message that begins
  // with "pelk-core/", 1 or 2 when the slot is empty.
  [[nodiscard]] CoreResult<Signature> sign(Slot slot, ByteView message);
  // The signed statements: 1 without the account seed, then 3 (encryption
  // seed) or 2 (device seed).
  [[nodiscard]] CoreResult<Signature> sign_encryption_key();
  [[nodiscard]] CoreResult<Signature> sign_encryption_key_v3();
  [[nodiscard]] CoreResult<Signature> sign_device_certificate();

  // ---- Content keys, key wrapping, envelopes, device linking ------------

  // content_key_count: how many keys the content-key map holds.
  std::size_t content_key_count() const { return keys_.size(); }

  ContentKeyHandle create_content_key();
  // encrypt: nonce (24) || ciphertext || tag; 4.
  [[nodiscard]] CoreResult<Bytes> encrypt(std::string_view handle, ByteView plaintext);
  // decrypt: 4, 5 (shorter than 24 bytes), 6.
  [[nodiscard]] CoreResult<crypto::SecretBytes> decrypt(std::string_view handle, ByteView data);
  // wrap_key: the 72-byte WrappedKey; 4, 4.
  [[nodiscard]] CoreResult<Bytes> wrap_key(std::string_view wrapping, std::string_view wrapped);
  // unwrap_key: a new handle; 4, 9, 10.
  [[nodiscard]] CoreResult<ContentKeyHandle> unwrap_key(std::string_view wrapping,
                                                        ByteView wrapped_key);
  // seal_inner: the 104-byte EnvelopeV1 to an X25519 key; 4, 18, 27.
  [[nodiscard]] CoreResult<Bytes> seal_inner(std::string_view handle, ByteView recipient);
  // open_inner: a new handle; 3, 7, 8.
  [[nodiscard]] CoreResult<ContentKeyHandle> open_inner(ByteView envelope);
  // seal_outer: the 1201-byte EnvelopeV2 to a HybridPublicKey; 36, 27, 4.
  [[nodiscard]] CoreResult<Bytes> seal_outer(std::string_view handle, EnvelopeKind kind,
                                             ByteView recipient);
  // open_outer: a new handle; 3, 7, 8.
  [[nodiscard]] CoreResult<ContentKeyHandle> open_outer(EnvelopeKind kind, ByteView envelope);
  // self_pair_secret: HKDF of the encryption seed; 3.
  [[nodiscard]] CoreResult<crypto::Key32> self_pair_secret();
  // begin_link draws a link seed into slot 4 and returns its 1216-byte
  // HybridPublicKey.
  Bytes begin_link();
  // complete_link: LinkedKeys (account Ed25519 key || X25519 encryption
  // key); 38, 18, 7, 8, 17, 30, 22. A failure changes nothing.
  [[nodiscard]] CoreResult<std::array<std::uint8_t, kLinkedKeysBytes>> complete_link(
      ByteView envelope, ByteView expected_account_key);

  // ---- Hybrid key and identity binding (core_pq.cc) ---------------------

  // encryption_hybrid_key: the HybridPublicKey of the encryption seed
  // (slot 2); 3 when the slot is empty.
  [[nodiscard]] CoreResult<pq::HybridPublicKey> encryption_hybrid_key() const;
  // check_hybrid_key: 0 when pq::RecipientKey::parse accepts the bytes, else
  // its code (36, 27). Reads no state: it needs no lock.
  static CoreErrorCode check_hybrid_key(ByteView bytes);
  // pq_sig_binding: the identity binding of the account seed (slot 0); 1
  // when the slot is empty, and then nothing is drawn. Draws 32 bytes.
  [[nodiscard]] CoreResult<pq::PqSigBinding> pq_sig_binding();

  // ---- File encryption (core_files.cc) ----------------------------------
  // The SealedFile operations of pelk/stream under the content key named by
  // handle (4 when none; no file is touched then). encrypt_file returns the
  // sealed length, decrypt_file the plaintext length; both write
  // "<dest>.part" and rename it into place. decrypt_file_range returns
  // plaintext [offset, min(offset + length, L)) of a file that may still be
  // growing towards sealed_total. Codes 19, 20, 21, and 37 (range only).
  [[nodiscard]] CoreResult<std::uint64_t> encrypt_file(std::string_view handle,
                                                       const std::filesystem::path& source,
                                                       const std::filesystem::path& dest);
  [[nodiscard]] CoreResult<std::uint64_t> decrypt_file(std::string_view handle,
                                                       const std::filesystem::path& sealed,
                                                       const std::filesystem::path& dest);
  [[nodiscard]] CoreResult<crypto::SecretBytes> decrypt_file_range(
      std::string_view handle, const std::filesystem::path& sealed, std::uint64_t sealed_total,
      std::uint64_t offset, std::uint64_t length);

  // ---- Invitation tickets (core_tickets.cc) -----------------------------
  // The VOPRF client of pelk/ticket with the account seed (slot 0).
  // ticket_blind: one blinded element per id; 31, 1, 99.
  [[nodiscard]] CoreResult<std::vector<ticket::Element>> ticket_blind(
      std::uint8_t kind, std::uint32_t epoch, FixedView<32> salt,
      std::span<const std::uint32_t> ids);
  // ticket_finalize checks the server's batch proof and returns one Ticket
  // per id; 31, 32, 1, 99, 33 (malformed points before a missing seed).
  [[nodiscard]] CoreResult<std::vector<ticket::Ticket>> ticket_finalize(
      std::uint8_t kind, std::uint32_t epoch, FixedView<32> salt,
      std::span<const std::uint32_t> ids, FixedView<32> server_element,
      std::span<const ticket::Element> evaluated, FixedView<64> proof);

 private:
  // ---- Helpers shared by every core source file -------------------------

  // random is the core's source; draw() throws Fault on failure.
  RandomSource& random() { return *random_; }
  // slot_secret: the slot's secret, or null when empty.
  const crypto::Key32* slot_secret(Slot slot) const { return slots_[slot.index()].get(); }
  // slot_signing_seed: the Ed25519 seed of slot 0 (bytes 0..32 of IdSeeds)
  // or slot 1 (the seed itself); 1 or 2 when empty.
  CoreResult<crypto::Key32> slot_signing_seed(Slot slot) const;
  // content_key: a copy of the key the handle names; 4 when none.
  CoreResult<crypto::Key32> content_key(std::string_view handle) const;
  // store_key draws 16 bytes for a fresh handle and files a copy of key
  // under it; returns the handle.
  ContentKeyHandle store_key(const crypto::Key32& key);
  // sign_statement signs label (with its NUL) || body with the account
  // signing seed; 1 without it.
  CoreResult<Signature> sign_statement(ByteView label_with_nul, ByteView body);

  struct HandleHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using KeyMap =
      std::unordered_map<std::string, std::unique_ptr<crypto::Key32>, HandleHash, std::equal_to<>>;

  std::unique_ptr<RandomSource> random_;
  std::array<std::unique_ptr<crypto::Key32>, Slot::kCount> slots_;
  KeyMap keys_;
};

}  // namespace pelk::core
