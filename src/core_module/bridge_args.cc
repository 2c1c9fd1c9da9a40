/*
 * Turns elements of a JSON argument array into typed values for core calls; every refusal becomes
 * the core's invalid-argument text, or the ticket invalid-input text in ticket_request. Positions
 * are read through at, which gives null for a non-array or an index past the end. Byte arguments
 * are Base64 strings decoded into SecretBytes, and integers may be signed, unsigned or integral
 * floating-point JSON numbers. arg_int_list reads element 2 and arg_bytes_list element 4.
 */
#include "core_module/bridge_args.h"

#include <cmath>

#include "common/base64.h"
#include "core_module/error_text.h"

namespace velquin::core_module {
namespace {

// Floating-point arguments beyond this are refused, since above it neighbouring integers share one
// double.
constexpr double kMaxExactInteger = 9007199254740991.0;  // 2^53 - 1

pelk::Unexpected<std::string> invalid() {
  return error(core_error_invalid_argument());
}
pelk::Unexpected<std::string> invalid_ticket() {
  return error(core_error_text(pelk::err::kTicketInvalidInput));
}

const Json* at(const Json& args, std::size_t position) {
  if (!args.is_array() || position >= args.size()) return nullptr;
  return &args[position];
}

}  // namespace

Result<pelk::crypto::SecretBytes> list_item_bytes(const Json& v) {
  if (!v.is_string()) return invalid();
  auto bytes = base64_decode_secret(v.get_ref<const std::string&>());
  if (!bytes) return invalid();
  return std::move(*bytes);
}

Result<pelk::crypto::SecretBytes> arg_bytes(const Json& args, std::size_t position) {
  const Json* v = at(args, position);
  if (v == nullptr) return invalid();
  return list_item_bytes(*v);
}

Result<std::string> arg_str(const Json& args, std::size_t position) {
  const Json* v = at(args, position);
  if (v == nullptr || !v->is_string()) return invalid();
  return v->get<std::string>();
}

Result<std::int64_t> int_value(const Json& v) {
  // Signed integers pass as they are; unsigned ones only up to INT64_MAX, so 9223372036854775808
  // is refused.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return invalid();
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 3.0 gives 3; 3.5, NaN, infinity and 1e16 (above 2^53 - 1) are refused.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > kMaxExactInteger)
      return invalid();
    return static_cast<std::int64_t>(d);
  }
  return invalid();
}

Result<std::int64_t> arg_int(const Json& args, std::size_t position) {
  const Json* v = at(args, position);
  if (v == nullptr) return invalid();
  return int_value(*v);
}

Result<std::vector<std::int64_t>> arg_int_list(const Json& args) {
  const Json* v = at(args, 2);
  if (v == nullptr || !v->is_array()) return invalid();
  std::vector<std::int64_t> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    auto n = int_value(item);
    // The first bad item's error is returned and no partial list.
    if (!n) return error(std::move(n).error());
    out.push_back(*n);
  }
  return out;
}

Result<SecretList> arg_bytes_list(const Json& args) {
  const Json* v = at(args, 4);
  if (v == nullptr || !v->is_array()) return invalid();
  SecretList out;  // wiped on every path
  out.reserve(v->size());
  for (const Json& item : *v) {
    auto bytes = list_item_bytes(item);
    if (!bytes) return error(std::move(bytes).error());
    out.push_back(std::move(*bytes));
  }
  return out;
}

Result<std::array<std::uint8_t, 32>> to_bytes32(const pelk::crypto::SecretBytes& bytes) {
  // Any other length, empty included, is refused.
  if (bytes.size() != 32) return invalid();
  std::array<std::uint8_t, 32> out;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

Result<std::vector<std::array<std::uint8_t, 32>>> to_bytes32_list(const SecretList& list) {
  std::vector<std::array<std::uint8_t, 32>> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    auto v = to_bytes32(item);
    if (!v) return error(std::move(v).error());
    out.push_back(*v);
  }
  return out;
}

Result<pelk::core::EnvelopeKind> arg_outer_kind(std::int64_t kind) {
  // Only 0, 1 and 2 are accepted before the cast.
  if (kind < 0 || kind > 2) return invalid();
  return static_cast<pelk::core::EnvelopeKind>(kind);
}

Result<TicketRequest> ticket_request(std::int64_t kind, std::int64_t epoch,
                                     const std::vector<std::int64_t>& ids) {
  // Accepted: kind 1 to 7, between 1 and 64 ids, epoch and each id within uint32, no id twice; at
  // 64 ids the duplicate search makes at most 2016 comparisons.
  if (kind < 1 || kind > 7 || ids.empty() || ids.size() > 64) return invalid_ticket();
  if (epoch < 0 || epoch > static_cast<std::int64_t>(UINT32_MAX)) return invalid_ticket();
  TicketRequest out;
  out.kind = static_cast<std::uint8_t>(kind);
  out.epoch = static_cast<std::uint32_t>(epoch);
  for (std::int64_t id : ids) {
    if (id < 0 || id > static_cast<std::int64_t>(UINT32_MAX)) return invalid_ticket();
    const auto id32 = static_cast<std::uint32_t>(id);
    // [5, 5] is refused on the second 5.
    for (std::uint32_t earlier : out.ids)
      if (earlier == id32) return invalid_ticket();
    out.ids.push_back(id32);
  }
  return out;
}

Json to_b64_list(const std::vector<std::array<std::uint8_t, 32>>& values) {
  Json out = Json::array();
  // Each 32-byte value becomes one Base64 string, in the input's order.
  for (const auto& v : values) out.push_back(base64_encode(v));
  return out;
}

}  // namespace velquin::core_module
