// Process-level helpers of start-up: the preparation done by the entry
// point, the launch arguments, and fatal errors (exit status 101).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velquin::shell {

// prepare_process: each of the descriptors 0, 1, 2 that is closed is opened
// on /dev/null (abort when that fails); SIGPIPE is ignored, so a write to a
// closed pipe fails instead of ending the process. Keeps the arguments.
void prepare_process(int argc, char** argv);

// launch_args: the command-line arguments after the program name.
const std::vector<std::string>& launch_args();

// fatal writes "message" or "message: cause" to standard error and ends the
// process with status 101.
[[noreturn]] void fatal(std::string_view message, std::string_view cause = {});

}  // namespace velquin::shell
