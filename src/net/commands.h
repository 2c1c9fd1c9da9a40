// The HTTP commands of the front end. Network and server outcomes are
// results (status 0 for a failed exchange, null for a cancelled job); only
// problems found before anything is sent are error texts.
#pragma once

#include "ipc/invocation.h"

namespace velquin::net {

// http_request: raw request (headers "x-url", "x-method", "x-headers",
// "x-id"; the body bytes); replies with the reply frame as raw bytes.
ipc::CommandResult http_request(ipc::Invocation& inv);
// http_cancel: id.
ipc::CommandResult http_cancel(ipc::Invocation& inv);
// http_get_file: id, url, path, headers, from, onProgress.
ipc::CommandResult http_get_file(ipc::Invocation& inv);
// http_put_file: id, url, path, method, headers, region, onProgress.
ipc::CommandResult http_put_file(ipc::Invocation& inv);

}  // namespace velquin::net
