// The pure half of the web view's command bridge: turning what a page sent
// (the request path, the content type and the body) into the parts of an
// Invocation. Nothing here touches the web view, so every byte a page can
// send is checked by the same code the fuzzers drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "common/result.h"
#include "pelk/bytes.h"

namespace velquin::ipc {

// decode_command_key: the command key of a bridge request path ("/psc",
// "/plugin%3Aevent%7Clisten"): one leading '/' dropped, then percent-decoded.
// Nothing when an escape is malformed, decodes to NUL, or the result is not
// UTF-8.
std::optional<std::string> decode_command_key(std::string_view path);

// decode_payload: a body sent as "application/json…" is parsed (with the
// depth limit of parse_json; "the payload is not JSON", and the depth fault
// after a colon when that is the cause); anything else is raw bytes, moved
// through untouched.
[[nodiscard]] Result<std::variant<Json, pelk::Bytes>> decode_payload(std::string_view content_type,
                                                                     pelk::Bytes body);

}  // namespace velquin::ipc
