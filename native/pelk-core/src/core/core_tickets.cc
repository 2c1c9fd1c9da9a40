// Core's invitation tickets: pelk/ticket with the account seed of slot 0,
// which it only reads (a null seed stands for an empty slot).
#include "pelk/core/core.h"
#include "pelk/ticket/ticket.h"

namespace pelk::core {

CoreResult<std::vector<ticket::Element>> Core::ticket_blind(std::uint8_t kind, std::uint32_t epoch,
                                                            FixedView<32> salt,
                                                            std::span<const std::uint32_t> ids) {
  return ticket::blind_tickets(slot_secret(Slot::kAccount), kind, epoch, salt, ids);
}

CoreResult<std::vector<ticket::Ticket>> Core::ticket_finalize(
    std::uint8_t kind, std::uint32_t epoch, FixedView<32> salt, std::span<const std::uint32_t> ids,
    FixedView<32> server_element, std::span<const ticket::Element> evaluated, FixedView<64> proof) {
  return ticket::finalize_tickets(slot_secret(Slot::kAccount), kind, epoch, salt, ids,
                                  server_element, evaluated, proof);
}

}  // namespace pelk::core
