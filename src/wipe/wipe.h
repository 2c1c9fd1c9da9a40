// Wiping local data: the user's secrets and every local folder of the
// program, in a fixed order that stops at the first failure. The data
// folder itself and the files directly in it (the diagnostics log) stay.
#pragma once

#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "common/result.h"
#include "ipc/invocation.h"

namespace velquin::wipe {

// wipe_targets: data/"kv", data/"doc", data/"dragout" and the cache folder
// itself, in that order.
std::vector<std::filesystem::path> wipe_targets(const std::filesystem::path& data,
                                                const std::filesystem::path& cache);

// remove_path removes what is at path without following a symbolic link: a
// folder with everything in it, anything else (a file, a link) unlinked.
// A missing path is ENOENT, for the caller to judge.
std::error_code remove_path(const std::filesystem::path& path);

// wipe_dirs removes each path in order; a missing one is passed over. The
// first failure ends it, the paths before it staying removed:
// "지울 폴더를 보지 못했습니다({}): {}" when a path cannot be examined,
// "폴더를 지우지 못했습니다({}): {}" when it cannot be removed (the path,
// then the system's text).
[[nodiscard]] Result<void> wipe_dirs(std::span<const std::filesystem::path> paths);

// wipe_all -> null: clears the streams, wipes the core holder (its secrets,
// their keychain entries, the ticket salts and the key-value store's master
// key), closes the key-value store, then removes the wipe targets. The
// first failure is the answer and the later steps do not run; a repeated
// wipe starts over and passes over what is gone.
ipc::CommandResult wipe_all(ipc::Invocation& inv);

}  // namespace velquin::wipe
