// The shell's own commands.
#pragma once

#include "ipc/invocation.h"

namespace velquin::shell {

// update_enabled: the `enabled` flag of the managed update::Updates.
ipc::CommandResult update_enabled(ipc::Invocation& inv);

}  // namespace velquin::shell
