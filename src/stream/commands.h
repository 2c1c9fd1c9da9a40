// Stream commands: register a sealed video for the web view, and forget it.
#pragma once

#include "ipc/invocation.h"

namespace velquin::stream {

// stream_open: `handle`, `sealed` (virtual path), `total` (expected size or
// 0); managed Streams. Answers the stream's "pelk-stream://…/v.mp4" address.
ipc::CommandResult stream_open(ipc::Invocation& inv);
// stream_close: `token`; managed Streams. Answers null.
ipc::CommandResult stream_close(ipc::Invocation& inv);

}  // namespace velquin::stream
