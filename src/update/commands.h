// The update commands. Each names the managed update::Updates under the
// key "updates"; check and download run as tasks on the runtime, install
// and enabled inside the router's call.
#pragma once

#include "ipc/invocation.h"

namespace velquin::update {

// update_check: {"kind":"off"}, {"kind":"latest"} or
// {"kind":"found","version":V}; the release found is kept for the next steps.
ipc::CommandResult update_check(ipc::Invocation& inv);

// update_download: {"kind":"off"} or {"kind":"ready","version":V} once the
// kept release's package is held, downloaded and verified.
ipc::CommandResult update_download(ipc::Invocation& inv);

// update_install: verifies and installs the held package and restarts into
// it; it answers only when something failed.
ipc::CommandResult update_install(ipc::Invocation& inv);

// update_enabled: whether this build updates itself.
ipc::CommandResult update_enabled(ipc::Invocation& inv);

}  // namespace velquin::update
