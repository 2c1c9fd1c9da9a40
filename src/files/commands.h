// The small file commands: whole contents as Base64 inside JSON, run
// directly in the command's task (no blocking job).
#pragma once

#include "ipc/invocation.h"

namespace velquin::files {

ipc::CommandResult fs_info(ipc::Invocation& inv);    // path
ipc::CommandResult fs_list(ipc::Invocation& inv);    // root
ipc::CommandResult fs_read(ipc::Invocation& inv);    // path
ipc::CommandResult fs_write(ipc::Invocation& inv);   // path, b64, append
ipc::CommandResult fs_mkdir(ipc::Invocation& inv);   // path
ipc::CommandResult fs_delete(ipc::Invocation& inv);  // path
ipc::CommandResult fs_move(ipc::Invocation& inv);    // from, to

// base64_fault: why a text is not canonical Base64 (for the error texts of
// commands that decode contents); empty when it is.
std::string base64_fault(std::string_view text);

}  // namespace velquin::files
