/*
 * Derives per-ticket secrets from an account seed and turns them into blinded group elements, then
 * later into finished tickets once a server has evaluated them. Both blind_tickets and
 * finalize_tickets first validate the request with check_request, then derive a ticket seed from
 * the account seed and salt. Each id then yields a deterministic input and blind, so the second
 * call rebuilds exactly the blinded elements the first call sent. finalize_tickets accepts the
 * server's evaluations only after its batch proof checks against those rebuilt elements.
 */
#include "pelk/ticket/ticket.h"

#include <sodium.h>

#include <algorithm>

#include "pelk/crypto/ct.h"
#include "pelk/crypto/hash.h"

namespace pelk::ticket {

namespace {

using crypto::Key32;
using crypto::Secret;
using crypto::SecretBytes;

constexpr std::string_view kSeedInfo = "pelk-core/ticket-seed-v1";
constexpr std::string_view kInputLabel = "pelk-ticket-input-v1";
constexpr std::string_view kBlindLabel = "pelk-ticket-blind-v1";

// label || 0x00 || params: the 30-byte message of both formulas.
std::array<std::uint8_t, 30> formula_message(std::string_view label, const TicketParams& params) {
  // The label is 20 bytes, then one separator byte, then the params. The separator stays zero
  // because m is value-initialized and no copy writes index 20.
  static_assert(20 + 1 + kParamsBytes == 30);
  std::array<std::uint8_t, 30> m{};
  std::copy(label.begin(), label.end(), m.begin());
  std::copy(params.begin(), params.end(), m.begin() + 21);
  return m;
}

// Derived: everything one ticket needs, wiped with it.
struct Derived {
  Secret<32> input;
  Secret<32> blind;
  Element blinded{};
};

// derive is a pure function of its arguments. Calling it twice with the same seed, kind, epoch and
// id gives the same input, blind and blinded element, which finalize_tickets relies on.
CoreResult<Derived> derive(const Key32& seed, std::uint8_t kind, std::uint32_t epoch,
                           std::uint32_t id) {
  const TicketParams params = ticket_params(kind, epoch, id);
  Derived d;
  d.input = formula::input(seed, params);
  auto blind = formula::blind(seed, params);
  if (!blind) return fail(blind.error());
  d.blind = std::move(*blind);
  d.blinded = voprf::blind_element(d.input, d.blind);
  // Only an input that maps to the identity gets here; no proof could
  // cover it, so it is an internal failure like a zero blind.
  if (voprf::is_identity(d.blinded)) return fail(err::kInternal);
  return d;
}

}  // namespace

// Returns 0 when the request is acceptable. Duplicates are found on a sorted copy: ids {5, 3, 5}
// sort to {3, 5, 5}, adjacent_find hits the pair of fives, and the request is refused.
CoreErrorCode check_request(std::uint8_t kind, std::span<const std::uint32_t> ids, Salt salt) {
  if (kind == 0 || kind > kMaxKind) return err::kTicketInvalidInput;
  if (crypto::ct_is_zero(salt.data(), salt.size())) return err::kTicketInvalidInput;
  if (ids.empty() || ids.size() > kMaxIds) return err::kTicketInvalidInput;
  std::vector<std::uint32_t> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return err::kTicketInvalidInput;
  }
  return 0;
}

// Byte 0 is the kind, then epoch and id each big-endian. Epoch 0x01020304 fills bytes 1 to 4 with
// 01 02 03 04.
TicketParams ticket_params(std::uint8_t kind, std::uint32_t epoch, std::uint32_t id) {
  TicketParams p{};
  p[0] = kind;
  for (int i = 0; i < 4; ++i) {
    p[1 + i] = static_cast<std::uint8_t>(epoch >> (24 - 8 * i));
    p[5 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
  }
  return p;
}

// Each salt gives its own ticket seed under kSeedInfo, so the same account yields unrelated ticket
// secrets for different salts.
Key32 ticket_seed(FixedView<32> account_seed, Salt salt) {
  return crypto::hkdf32(account_seed, salt, as_bytes(kSeedInfo));
}

namespace formula {

Secret<32> input(FixedView<32> ticket_seed, const TicketParams& params) {
  auto m = formula_message(kInputLabel, params);
  return crypto::hmac_sha256(ticket_seed, m);
}

// The 64-byte HMAC is reduced modulo the group order, which makes the scalar close to uniform. A
// zero scalar has no inverse, so finalize could not unblind with it, and it is refused here.
CoreResult<Secret<32>> blind(FixedView<32> ticket_seed, const TicketParams& params) {
  auto m = formula_message(kBlindLabel, params);
  Secret<64> wide = crypto::hmac_sha512(ticket_seed, m);
  Secret<32> scalar;
  voprf::reduce_wide(wide, scalar.span());
  if (sodium_is_zero(scalar.data(), scalar.size())) return fail(err::kInternal);
  return scalar;
}

}  // namespace formula

CoreResult<std::vector<Element>> blind_tickets(const Key32* account_seed, std::uint8_t kind,
                                               std::uint32_t epoch, Salt salt,
                                               std::span<const std::uint32_t> ids) {
  // Request shape is checked before the key, so a malformed request reports kTicketInvalidInput
  // even when no account key is loaded.
  if (CoreErrorCode c = check_request(kind, ids, salt); c != 0) return fail(c);
  if (account_seed == nullptr) return fail(err::kNoAccountKey);
  const Key32 seed = ticket_seed(*account_seed, salt);
  std::vector<Element> out;
  out.reserve(ids.size());
  for (std::uint32_t id : ids) {
    auto d = derive(seed, kind, epoch, id);
    if (!d) return fail(d.error());
    // Output order follows ids, which finalize_tickets expects its evaluated elements to match
    // index for index.
    out.push_back(d->blinded);
  }
  return out;
}

CoreResult<std::vector<Ticket>> finalize_tickets(const Key32* account_seed, std::uint8_t kind,
                                                 std::uint32_t epoch, Salt salt,
                                                 std::span<const std::uint32_t> ids,
                                                 FixedView<voprf::kElementBytes> server_key,
                                                 std::span<const Element> evaluated,
                                                 FixedView<voprf::kProofBytes> proof) {
  if (CoreErrorCode c = check_request(kind, ids, salt); c != 0) return fail(c);
  // Every element must decode and must not be the identity before any secret is derived, so
  // malformed server data fails without touching the seed.
  if (evaluated.size() != ids.size()) return fail(err::kTicketInvalidInput);
  if (!voprf::decode_element(server_key)) return fail(err::kTicketInvalidElement);
  for (const Element& e : evaluated) {
    if (!voprf::decode_element(e)) return fail(err::kTicketInvalidElement);
  }
  if (account_seed == nullptr) return fail(err::kNoAccountKey);

  const Key32 seed = ticket_seed(*account_seed, salt);
  std::vector<Derived> batch;
  batch.reserve(ids.size());
  std::vector<Element> blinded;
  blinded.reserve(ids.size());
  for (std::uint32_t id : ids) {
    auto d = derive(seed, kind, epoch, id);
    if (!d) return fail(d.error());
    blinded.push_back(d->blinded);
    batch.push_back(std::move(*d));
  }

  Element pk;
  std::copy(server_key.begin(), server_key.end(), pk.begin());
  // The proof is checked over the blinded elements rebuilt from the seed, not over anything the
  // server returned, so evaluations made for other inputs fail here.
  if (!voprf::verify_proof(pk, blinded, evaluated, proof)) return fail(err::kTicketProofFails);

  std::vector<Ticket> tickets(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Ticket& t = tickets[i];
    auto output = std::span<std::uint8_t, voprf::kOutputBytes>(t.bytes.data(), voprf::kOutputBytes);
    // The blind is never zero here (derive refused it).
    if (!voprf::finalize(batch[i].input, batch[i].blind, evaluated[i], output)) {
      return fail(err::kInternal);
    }
    // Each ticket is the finalize output followed by the 32-byte input it was computed from.
    std::copy_n(batch[i].input.data(), 32, t.bytes.data() + voprf::kOutputBytes);
  }
  return tickets;
}

}  // namespace pelk::ticket
