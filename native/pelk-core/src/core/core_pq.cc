// Core: the account's hybrid public key and its post-quantum identity
// binding.
#include "pelk/core/core.h"

namespace pelk::core {

// Rebuilds the hybrid key pair from the encryption slot's seed on each call and returns only the
// public half. An empty slot gives kNoEncryptionKey.
CoreResult<pq::HybridPublicKey> Core::encryption_hybrid_key() const {
  const crypto::Key32* seed = slot_secret(Slot::kEncryption);
  if (seed == nullptr) return fail(err::kNoEncryptionKey);
  return pq::EncKeys::from_seed(*seed).public_key();
}

// Returns 0 when pq::RecipientKey::parse accepts the bytes, and the parse error code otherwise. It
// reads no slot.
CoreErrorCode Core::check_hybrid_key(ByteView bytes) {
  const auto parsed = pq::RecipientKey::parse(bytes);
  return parsed ? 0 : parsed.error();
}

// The identity seeds come from the account seed. random() supplies the ML-DSA signing randomness,
// which is drawn anew on each call.
CoreResult<pq::PqSigBinding> Core::pq_sig_binding() {
  const crypto::Key32* seed = slot_secret(Slot::kAccount);
  if (seed == nullptr) return fail(err::kNoAccountKey);
  const crypto::Secret<64> ids = id_seeds(*seed);
  return pq::sign_binding(ids, random());
}

}  // namespace pelk::core
