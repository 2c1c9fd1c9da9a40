// The raw large-file commands. Each task reads its arguments, builds the
// roots and runs the file work as one job on the runtime's blocking pool.
#pragma once

#include "ipc/invocation.h"

namespace velquin::bigfile {

ipc::CommandResult fs_read_raw(ipc::Invocation& inv);      // path, offset, len -> raw bytes
ipc::CommandResult fs_write_at_raw(ipc::Invocation& inv);  // body; x-path, x-offset -> null
ipc::CommandResult fs_append_raw(ipc::Invocation& inv);    // body; x-path -> new size
ipc::CommandResult fs_free(ipc::Invocation& inv);          // -> free bytes of the cache volume

}  // namespace velquin::bigfile
