// Core: linking a new device. The new device calls begin_link and hands out
// the public key of a fresh link seed; the existing device seals the
// account's two seeds to it; complete_link opens them and fills slots 0
// and 2.
#include "pelk/core/core.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/envelope_v2.h"
#include "pelk/crypto/hash.h"
#include "pelk/pq/hybrid.h"

namespace pelk::core {

namespace {

constexpr std::string_view kLinkSeedsLabel = "pelk-link/seeds-v1";

}  // namespace

Bytes Core::begin_link() {
  crypto::Key32 link;
  random().draw(link.span());
  const pq::HybridPublicKey pub = pq::EncKeys::from_seed(link).public_key();
  // Replaces (and wipes) the seed of an earlier, unfinished link.
  set(Slot::kLink, link);
  return Bytes(pub.begin(), pub.end());
}

CoreResult<std::array<std::uint8_t, kLinkedKeysBytes>> Core::complete_link(
    ByteView envelope, ByteView expected_account_key) {
  const crypto::Key32* link = slot_secret(Slot::kLink);
  if (!link) return fail(err::kNoLinkKey);
  if (expected_account_key.size() != 32 || !crypto::ed25519_key_strict(expected_account_key)) {
    return fail(err::kInvalidArgument);
  }

  CoreResult<crypto::SecretBytes> plain = [&] {
    const crypto::Key32 seed(*link);
    const pq::EncKeys keys = pq::EncKeys::from_seed(seed);
    return crypto::open_bytes_v2(envelope, keys, as_bytes(kLinkSeedsLabel));
  }();
  if (!plain) return fail(plain.error());
  if (plain->size() != kLinkSeedsBytes) return fail(err::kCouldNotRecoverAccount);

  const crypto::Key32 account(FixedView<32>(plain->data(), 32));
  const crypto::Key32 encryption(FixedView<32>(plain->data() + 32, 32));
  const PublicKey p0 = Slot::public_from(Slot::kAccount, account);
  const PublicKey p2 = Slot::public_from(Slot::kEncryption, encryption);

  if (!std::equal(p0.begin(), p0.end(), expected_account_key.begin())) {
    return fail(err::kDifferentAccount);
  }
  const crypto::Key32* have_account = slot_secret(Slot::kAccount);
  const crypto::Key32* have_encryption = slot_secret(Slot::kEncryption);
  if ((have_account && !crypto::same32(*have_account, account)) ||
      (have_encryption && !crypto::same32(*have_encryption, encryption))) {
    return fail(err::kDifferentKeyExists);
  }

  set(Slot::kAccount, account);
  set(Slot::kEncryption, encryption);
  clear(Slot::kLink);

  std::array<std::uint8_t, kLinkedKeysBytes> linked;
  std::copy(p0.begin(), p0.end(), linked.begin());
  std::copy(p2.begin(), p2.end(), linked.begin() + 32);
  return linked;
}

}  // namespace pelk::core
