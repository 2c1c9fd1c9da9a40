// Command entry points of the core bridge.
#pragma once

#include "ipc/invocation.h"

namespace velquin::core_module {

// psc: `state` (managed CoreState), `name` text, `args` JSON array. Runs
// CoreState::call as one blocking job; a job that fails answers
// "ERR_PELK_CORE_99: {}" with the runtime's description.
ipc::CommandResult psc(ipc::Invocation& inv);

}  // namespace velquin::core_module
