// The running program's own image: where its executable lies, and starting
// it again in place of this process (after an update has replaced it).
#pragma once

#include <filesystem>

#include "common/result.h"

namespace velquin::platform {

// executable_path: the running executable as the kernel names it
// (/proc/self/exe: absolute, symbolic links resolved). Once an update has
// replaced the file, the program now at that path (the kernel's name for
// the running image then ends in " (deleted)"); an error when the file was
// removed and nothing runnable took its place.
Result<std::string> executable_path();

// restart replaces this process with `executable`, run with the arguments
// this process was started with (its first one included) and the same
// environment. Standard streams are flushed first; no other descriptor
// survives into the new program. Returns only when the exec failed, with
// the cause.
Result<void> restart(const std::filesystem::path& executable);

}  // namespace velquin::platform
