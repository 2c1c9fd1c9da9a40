// Start-up: run assembles the desktop application and gives the main
// thread to the event loop; it never returns.
#pragma once

#include <optional>

#include "shell/config.h"

namespace velquin::shell {

// run must be called on the main thread, after prepare_process.
[[noreturn]] void run();

// run_inner: the body of the context thread.
AppContext run_inner(AssetTable assets);

// build_context runs the builder on a thread of its own with an 8 MiB stack
// and waits for it. Failing to start or join the thread is fatal; a builder
// that failed (threw) reports on its thread and gives nothing.
std::optional<AppContext> build_context(AssetTable assets,
                                        AppContext (*builder)(AssetTable) = &run_inner);

}  // namespace velquin::shell
