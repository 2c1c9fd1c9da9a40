// A request line of the headless runner: never a crash; text nested too
// deep is refused before it is parsed; what parses can be copied, printed
// and parsed back to the same value; its arguments decode as command
// bodies read them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "args_probe.h"
#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto req = velquin::parse_json(line);
  if (velquin::json_depth_fault(line) && req) __builtin_trap();
  if (!req) return 0;
  const velquin::Json copy = *req;
  const std::string text = copy.dump(-1, ' ', false, velquin::Json::error_handler_t::replace);
  auto again = velquin::parse_json(text);
  if (!again) __builtin_trap();
  if (text.find("\xEF\xBF\xBD") == std::string::npos && *again != *req) __builtin_trap();
  if (req->is_object() && req->contains("args")) {
    velquin::ipc::Invocation inv;
    inv.cmd = "fuzz";
    inv.payload = (*req)["args"];
    velquin::fuzz::probe_args(inv);
  }
  return 0;
}
