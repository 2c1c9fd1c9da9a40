// Invitation tickets: the account's client side of the VOPRF (voprf.h).
// Nothing survives between blinding and finalizing: every ticket's VOPRF
// input and blind scalar are derived again from the account seed, the
// ticket salt and the ticket's parameters.
//
//   ticket seed = HKDF-SHA256(ikm account seed, salt, "pelk-core/ticket-seed-v1")
//   params      = kind (1) || epoch (4, BE) || id (4, BE)
//   input       = HMAC-SHA256(ticket seed, "pelk-ticket-input-v1" || 0x00 || params)
//   blind       = HMAC-SHA512(ticket seed, "pelk-ticket-blind-v1" || 0x00 || params) mod order
//
// Codes: 31 bad request or mismatched counts, 32 a server element that is
// not a valid non-identity point, 33 a proof that is malformed or fails,
// 1 no account seed, 99 a blind scalar of zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pelk/bytes.h"
#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"
#include "pelk/ticket/voprf.h"

namespace pelk::ticket {

inline constexpr std::uint8_t kMaxKind = 7;
inline constexpr std::size_t kMaxIds = 64;
inline constexpr std::size_t kSaltBytes = 32;
inline constexpr std::size_t kParamsBytes = 9;
inline constexpr std::size_t kTicketBytes = 96;

using Element = voprf::Element;
using Salt = FixedView<kSaltBytes>;
using TicketParams = std::array<std::uint8_t, kParamsBytes>;

// Ticket: the 64-byte Finalize output followed by the 32-byte VOPRF input;
// wiped when released.
class Ticket {
 public:
  crypto::Secret<kTicketBytes> bytes;

  ByteView output() const { return ByteView(bytes.data(), voprf::kOutputBytes); }
  ByteView input() const { return ByteView(bytes.data() + voprf::kOutputBytes, 32); }
};

// check_request: 31 when kind is outside 1..7, the salt is all zero, or the
// ids are empty, more than 64 or not distinct; otherwise 0.
CoreErrorCode check_request(std::uint8_t kind, std::span<const std::uint32_t> ids, Salt salt);

// ticket_params: kind || epoch (big-endian) || id (big-endian).
TicketParams ticket_params(std::uint8_t kind, std::uint32_t epoch, std::uint32_t id);

// ticket_seed: HKDF-SHA256 of the account seed under the salt.
crypto::Key32 ticket_seed(FixedView<32> account_seed, Salt salt);

namespace formula {
// input: the 32-byte VOPRF input of one ticket.
crypto::Secret<32> input(FixedView<32> ticket_seed, const TicketParams& params);
// blind: the blind scalar of one ticket; 99 when it reduces to zero.
CoreResult<crypto::Secret<32>> blind(FixedView<32> ticket_seed, const TicketParams& params);
}  // namespace formula

// blind_tickets: one blinded element per id, in the order of the ids. A null
// account seed gives 1 (after the request check).
CoreResult<std::vector<Element>> blind_tickets(const crypto::Key32* account_seed, std::uint8_t kind,
                                               std::uint32_t epoch, Salt salt,
                                               std::span<const std::uint32_t> ids);

// finalize_tickets checks the server's batch proof and returns one Ticket
// per id. The request, the counts and every server element are checked
// before the account seed is consulted.
CoreResult<std::vector<Ticket>> finalize_tickets(const crypto::Key32* account_seed,
                                                 std::uint8_t kind, std::uint32_t epoch, Salt salt,
                                                 std::span<const std::uint32_t> ids,
                                                 FixedView<voprf::kElementBytes> server_key,
                                                 std::span<const Element> evaluated,
                                                 FixedView<voprf::kProofBytes> proof);

}  // namespace pelk::ticket
