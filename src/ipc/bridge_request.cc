/*
 * Turns what a page sent into a command key and a payload. The path loses one leading '/' and is
 * percent-decoded byte by byte, then must be valid UTF-8. The body is parsed as JSON only when the
 * content type begins with "application/json"; any other body passes on as bytes.
 */
#include "ipc/bridge_request.h"

#include "common/format.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace velquin::ipc {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> decode_command_key(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\0') return std::nullopt;
    if (c != '%') {
      out += c;
      continue;
    }
    // The '%' must have two more characters after it; "%4" at the end of the path leaves only two
    // in all and fails.
    if (path.size() - i < 3) return std::nullopt;
    const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
    // (hi | lo) == 0 only for "%00", so an escaped NUL is refused just as a raw one is.
    if (hi < 0 || lo < 0 || (hi | lo) == 0) return std::nullopt;
    // For example, "%3A" gives hi 3 and lo 10, so 0x3A, which is ':'.
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

Result<std::variant<Json, pelk::Bytes>> decode_payload(std::string_view content_type,
                                                       pelk::Bytes body) {
  using Payload = std::variant<Json, pelk::Bytes>;
  // This is a prefix test, so "application/json; charset=utf-8" is also parsed.
  if (!content_type.starts_with("application/json")) return Payload(std::move(body));
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (auto json = json_parse(text, kMaxJsonDepth)) return Payload(std::move(*json));
  // Too deep is worth naming; a syntax error is the page's own to find.
  if (auto fault = json_depth_fault(text))
    return error(format_msg("the payload is not JSON: {}", *fault));
  return error(std::string("the payload is not JSON"));
}

}  // namespace velquin::ipc
