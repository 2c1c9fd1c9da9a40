// Argument decoding of command invocations. Each reader takes one keyed
// argument from the JSON payload; the first that fails ends the command
// with the one text "invalid args `{key}` for command `{cmd}`: {reason}".
// Reasons follow one style: "command {} missing required key {}",
// "invalid type: {}, expected {}", "invalid value: {}, expected {}",
// "invalid length {}, expected {}", "missing field `{}`".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "ipc/invocation.h"

namespace velquin::ipc {

// describe: how a reason names a JSON value ("string \"x\"", "integer `-1`").
std::string describe(const Json& v);

// arg_error: the one argument error text.
std::string arg_error(std::string_view key, std::string_view cmd, std::string_view reason);

// calling_window: the window whose web view sent the call; the framework's
// own text when the web view belongs to no window (headless calls).
Result<std::shared_ptr<Window>> calling_window(const Invocation& inv);

struct Region {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
};

// Args reads keyed arguments of one invocation in the order asked.
class Args {
 public:
  explicit Args(const Invocation& inv) : inv_(inv) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  // opt_text_map: an object whose every member is a string, in its order.
  Result<std::optional<std::vector<std::pair<std::string, std::string>>>> opt_text_map(
      std::string_view key) const;
  Result<std::optional<Region>> opt_region(std::string_view key) const;
  Result<Json> array(std::string_view key) const;
  // array_ref: the array member itself, checked as array checks it.
  Result<const Json*> array_ref(std::string_view key) const;
  // value: the raw JSON member (required), for readers of their own.
  Result<Json> value(std::string_view key) const;
  // channel: a required channel argument resolved to its sender.
  Result<std::shared_ptr<Channel>> channel(std::string_view key) const;

 private:
  // member: the member's value; nullptr when absent; an error for a raw payload.
  Result<const Json*> member(std::string_view key) const;
  std::string fail(std::string_view key, std::string_view reason) const;

  const Invocation& inv_;
};

// take_array reads a keyed array as Args::array does (same checks, same
// texts) and moves it out of the payload instead of copying it: the
// argument list of a core call can hold 100 MB of Base64.
Result<Json> take_array(Invocation& inv, std::string_view key);

}  // namespace velquin::ipc
