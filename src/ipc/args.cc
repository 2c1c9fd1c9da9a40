/*
 * Reads typed arguments of an IPC command from its JSON payload. Errors are worded as "invalid
 * args `key` for command `cmd`: reason". member looks up a key and fails outright on a raw bytes
 * payload. The two macros turn a missing key into either an absent optional or a missing-key
 * error, and each accessor then checks type and range. take_array checks an array member and then
 * moves it out of the invocation's payload.
 */
#include "ipc/args.h"

#include "common/format.h"

namespace velquin::ipc {

// Strings are dumped with their JSON quotes and numbers with their JSON text; arrays and objects
// are named only by kind.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return format_msg("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return format_msg("integer `{}`", v.dump());
    case Json::value_t::number_float:
      return format_msg("floating point `{}`", v.dump());
    case Json::value_t::string:
      return format_msg("string {}", v.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string arg_error(std::string_view key, std::string_view cmd, std::string_view reason) {
  return format_msg("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

Result<std::shared_ptr<Window>> calling_window(const Invocation& inv) {
  if (!inv.window) return error(std::string("the calling web view has no window"));
  return inv.window;
}

std::string Args::fail(std::string_view key, std::string_view reason) const {
  return arg_error(key, inv_.cmd, reason);
}

// A payload that is not an object reports every key as missing (nullptr) instead of failing.
Result<const Json*> Args::member(std::string_view key) const {
  if (inv_.raw())
    return error(
        fail(key, format_msg("command {} expected a value for key {} but the IPC call used a "
                             "bytes payload",
                             inv_.cmd, key)));
  const Json& p = std::get<Json>(inv_.payload);
  if (!p.is_object()) return nullptr;
  auto it = p.find(key);
  return it == p.end() ? nullptr : &*it;
}

namespace {
std::string type_reason(const Json& v, std::string_view expected) {
  return format_msg("invalid type: {}, expected {}", describe(v), expected);
}
std::string value_reason(const Json& v, std::string_view expected) {
  return format_msg("invalid value: {}, expected {}", describe(v), expected);
}
// non_negative: an integer that is not below zero, however it is stored
// (parsed text gives unsigned; values built in code may be signed).
bool non_negative(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}
}  // namespace

// The macro declares var_r and var in the caller's scope and returns from it on a lookup error.
// var may be nullptr for a missing key.
#define VELQUIN_MEMBER(var, key)                          \
  auto var##_r = member(key);                             \
  if (!var##_r) return error(std::move(var##_r).error()); \
  const Json* var = *var##_r

// Adds the missing-key error on top of VELQUIN_MEMBER, so var is non-null after it.
#define VELQUIN_REQUIRED(var, key) \
  VELQUIN_MEMBER(var, key);        \
  if (var == nullptr)              \
  return error(fail(key, format_msg("command {} missing required key {}", inv_.cmd, key)))

Result<std::string> Args::text(std::string_view key) const {
  VELQUIN_REQUIRED(v, key);
  if (!v->is_string()) return error(fail(key, type_reason(*v, "a string")));
  return v->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const {
  VELQUIN_REQUIRED(v, key);
  if (!v->is_boolean()) return error(fail(key, type_reason(*v, "a boolean")));
  return v->get<bool>();
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  VELQUIN_REQUIRED(v, key);
  // A negative integer is a wrong value and anything else a wrong type. -1 gives "invalid value:
  // integer `-1`, expected u64", while 1.5 gives "invalid type: floating point `1.5`, expected
  // u64".
  if (non_negative(*v)) return v->get<std::uint64_t>();
  if (v->is_number_integer()) return error(fail(key, value_reason(*v, "u64")));
  return error(fail(key, type_reason(*v, "u64")));
}

Result<std::optional<std::uint64_t>> Args::opt_u64(std::string_view key) const {
  VELQUIN_MEMBER(v, key);
  // An explicit null counts the same as a missing key.
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  if (non_negative(*v)) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
  if (v->is_number_integer()) return error(fail(key, value_reason(*v, "u64")));
  return error(fail(key, type_reason(*v, "u64")));
}

Result<std::optional<std::uint32_t>> Args::opt_u32(std::string_view key) const {
  VELQUIN_MEMBER(v, key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint32_t>{};
  // The upper bound is 4294967295. 4294967296 passes non_negative but fails here and gets "invalid
  // value" from the next check.
  if (non_negative(*v) && v->get<std::uint64_t>() <= 0xffffffffu)
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
  if (v->is_number_integer() || v->is_number_unsigned())
    return error(fail(key, value_reason(*v, "u32")));
  return error(fail(key, type_reason(*v, "u32")));
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  VELQUIN_MEMBER(v, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return error(fail(key, type_reason(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<std::vector<std::pair<std::string, std::string>>>> Args::opt_text_map(
    std::string_view key) const {
  using Map = std::vector<std::pair<std::string, std::string>>;
  VELQUIN_MEMBER(v, key);
  if (v == nullptr || v->is_null()) return std::optional<Map>{};
  if (!v->is_object()) return error(fail(key, type_reason(*v, "a map")));
  Map out;
  // Pairs are kept in the JSON object's iteration order. The first non-string value fails the
  // whole map.
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_string()) return error(fail(key, type_reason(*it, "a string")));
    out.emplace_back(it.key(), it->get<std::string>());
  }
  return std::optional<Map>(std::move(out));
}

Result<std::optional<Region>> Args::opt_region(std::string_view key) const {
  VELQUIN_MEMBER(v, key);
  if (v == nullptr || v->is_null()) return std::optional<Region>{};
  auto number = [&](const Json& n) -> Result<std::uint64_t> {
    if (non_negative(n)) return n.get<std::uint64_t>();
    if (n.is_number_integer()) return error(fail(key, value_reason(n, "u64")));
    return error(fail(key, type_reason(n, "u64")));
  };
  Region r;
  // The array form is [offset, len], in that order, and needs exactly two elements.
  if (v->is_array()) {
    if (v->size() != 2)
      return error(fail(key, format_msg("invalid length {}, expected {}", std::to_string(v->size()),
                                        "struct Region with 2 elements")));
    auto o = number((*v)[0]);
    if (!o) return error(o.error());
    auto l = number((*v)[1]);
    if (!l) return error(l.error());
    r = {*o, *l};
    return std::optional<Region>(r);
  }
  if (!v->is_object()) return error(fail(key, type_reason(*v, "struct Region")));
  bool have_offset = false, have_len = false;
  for (auto it = v->begin(); it != v->end(); ++it) {
    // Fields other than offset and len are ignored. A repeated one is refused, and both are
    // required.
    if (it.key() != "offset" && it.key() != "len") continue;
    bool& seen = it.key() == "offset" ? have_offset : have_len;
    if (seen) return error(fail(key, format_msg("duplicate field `{}`", it.key())));
    seen = true;
    auto n = number(*it);
    if (!n) return error(n.error());
    (it.key() == "offset" ? r.offset : r.len) = *n;
  }
  if (!have_offset) return error(fail(key, "missing field `offset`"));
  if (!have_len) return error(fail(key, "missing field `len`"));
  return std::optional<Region>(r);
}

Result<const Json*> Args::array_ref(std::string_view key) const {
  VELQUIN_REQUIRED(v, key);
  if (!v->is_array()) return error(fail(key, type_reason(*v, "a sequence")));
  return v;
}

Result<Json> Args::array(std::string_view key) const {
  auto v = array_ref(key);
  if (!v) return error(std::move(v).error());
  return **v;
}

Result<Json> Args::value(std::string_view key) const {
  VELQUIN_REQUIRED(v, key);
  return *v;
}

Result<std::shared_ptr<Channel>> Args::channel(std::string_view key) const {
  VELQUIN_REQUIRED(v, key);
  // The open_channel hook may be unset, and a null result from it is reported as a wrong type for
  // the value.
  std::shared_ptr<Channel> ch = inv_.open_channel ? inv_.open_channel(key, *v) : nullptr;
  if (!ch) return error(fail(key, type_reason(*v, "a channel id")));
  return ch;
}

#undef VELQUIN_REQUIRED
#undef VELQUIN_MEMBER

Result<Json> take_array(Invocation& inv, std::string_view key) {
  auto checked = Args(inv).array_ref(key);
  if (!checked) return error(std::move(checked).error());
  // The member found is inside inv's own payload.
  Json& payload = std::get<Json>(inv.payload);
  // array_ref has already confirmed a JSON object payload with this key, so find succeeds. The
  // moved-from member stays in the payload.
  return std::move(payload.find(key).value());
}

}  // namespace velquin::ipc
