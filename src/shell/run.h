// Start-up: run assembles the desktop application and gives the main
// thread to the event loop; it never returns.
#pragma once

#include "shell/config.h"

namespace velquin::shell {

// run must be called on the main thread, after prepare_process.
[[noreturn]] void run();

// run_inner: the body of the context thread.
Result<AppContext> run_inner(AssetTable assets);

// build_context runs the builder on a thread of its own with an 8 MiB stack
// and waits for it; the builder's error is the result's. Failing to start or
// join the thread is fatal.
Result<AppContext> build_context(AssetTable assets,
                                 Result<AppContext> (*builder)(AssetTable) = &run_inner);

}  // namespace velquin::shell
