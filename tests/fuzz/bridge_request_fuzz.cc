// The web view bridge's request as a page can shape it: the command key in
// the path, the body under either content type and the raw-body headers.
// Never a crash; a decoded key is UTF-8 without NUL; a JSON payload is a
// value that can be copied, printed and read back; the headers decode as
// the raw-body commands read them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "args_probe.h"
#include "bigfile/bigfile.h"
#include "common/json.h"
#include "common/utf8.h"
#include "fuzz_input.h"
#include "ipc/bridge_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velquin::fuzz::FuzzInput in(data, size);
  const std::uint8_t select = in.byte();
  const std::string_view path = in.text();
  const std::string_view x_path = in.text(), x_offset = in.text();
  const std::string_view body = in.rest();

  auto key = velquin::ipc::decode_command_key(path);
  if (key && (!velquin::valid_utf8(*key) || key->find('\0') != std::string::npos)) __builtin_trap();

  const char* types[] = {"application/json", "application/octet-stream",
                         "application/json; charset=utf-8", ""};
  const pelk::ByteView b = pelk::as_bytes(body);
  auto payload = velquin::ipc::decode_payload(types[select % 4], pelk::Bytes(b.begin(), b.end()));
  if (!payload) return 0;

  velquin::ipc::Invocation inv;
  inv.cmd = key ? *key : "fs_write_at_raw";
  inv.payload = std::move(*payload);
  inv.headers = {{"x-path", std::string(x_path)}, {"x-offset", std::string(x_offset)}};
  if (const auto* json = std::get_if<velquin::Json>(&inv.payload)) {
    const velquin::Json copy = *json;
    auto again =
        velquin::parse_json(copy.dump(-1, ' ', false, velquin::Json::error_handler_t::replace));
    if (!again) __builtin_trap();
  }
  velquin::fuzz::probe_args(inv);
  (void)velquin::bigfile::header(inv, "x-path");
  if (auto offset = velquin::bigfile::header(inv, "x-offset"))
    (void)velquin::bigfile::parse_offset(*offset);
  return 0;
}
