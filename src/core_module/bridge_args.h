// Argument conversions of the named operations. Each reads one positional
// JSON argument; every failure is "ERR_PELK_CORE_18: Invalid argument"
// (ticket requests: "ERR_PELK_CORE_31: Invite ticket: invalid input").
// Decoded bytes live in wiping buffers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "pelk/core/core.h"
#include "pelk/crypto/secret.h"

namespace velquin::core_module {

using SecretList = std::vector<pelk::crypto::SecretBytes>;

// arg_bytes: strict Base64 of RFC 4648 (standard alphabet, padding).
Result<pelk::crypto::SecretBytes> arg_bytes(const Json& args, std::size_t position);
// arg_str: a JSON string, as is.
Result<std::string> arg_str(const Json& args, std::size_t position);
// arg_int: an integer in the signed 64-bit range as written, or an integral
// number with a fraction or exponent of magnitude at most 2^53 - 1.
Result<std::int64_t> arg_int(const Json& args, std::size_t position);
// arg_int_list: position 2, an array of integers as arg_int.
Result<std::vector<std::int64_t>> arg_int_list(const Json& args);
// arg_bytes_list: position 4, an array of Base64 texts as arg_bytes.
Result<SecretList> arg_bytes_list(const Json& args);

// int_value: the arg_int conversion of one JSON value.
Result<std::int64_t> int_value(const Json& v);
// list_item_bytes: the arg_bytes conversion of one JSON value.
Result<pelk::crypto::SecretBytes> list_item_bytes(const Json& v);

// to_bytes32: exactly 32 bytes.
Result<std::array<std::uint8_t, 32>> to_bytes32(const pelk::crypto::SecretBytes& bytes);
// to_bytes32_list: every element exactly 32 bytes.
Result<std::vector<std::array<std::uint8_t, 32>>> to_bytes32_list(const SecretList& list);
// arg_outer_kind: 0, 1 or 2.
Result<pelk::core::EnvelopeKind> arg_outer_kind(std::int64_t kind);

struct TicketRequest {
  std::uint8_t kind = 0;
  std::uint32_t epoch = 0;
  std::vector<std::uint32_t> ids;
};

// ticket_request: kind 1..7 and 1 to 64 ids, then an epoch that fits 32
// bits, then distinct ids that fit 32 bits; the ids keep their order.
Result<TicketRequest> ticket_request(std::int64_t kind, std::int64_t epoch,
                                     const std::vector<std::int64_t>& ids);

// to_b64_list: a JSON array of the Base64 of each 32-byte value.
Json to_b64_list(const std::vector<std::array<std::uint8_t, 32>>& values);

}  // namespace velquin::core_module
