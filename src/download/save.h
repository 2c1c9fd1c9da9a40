// Saving content where the user can reach it: straight into the Downloads
// folder, or wherever the user picks in the save panel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ipc/invocation.h"

namespace velquin::download {

// ask_save_path shows the save panel on the main thread with the cleaned
// name, attached to window (the calling one; null for none), and waits for
// it on the blocking pool, with no time limit: the picked path, or nothing
// when the user cancelled (or the answer was lost). Errors:
// "저장 창을 열지 못했습니다: {}" when no panel can be shown; a failed wait
// gives the runtime's text alone.
Result<std::optional<std::string>> ask_save_path(ipc::App& app, std::shared_ptr<ipc::Window> window,
                                                 std::string_view name);

// save_download: `name`, `b64`. Writes into Downloads under a free cleaned
// name; answers the final path.
ipc::CommandResult save_download(ipc::Invocation& inv);
// save_as: `name`, `b64`. Answers the picked path, or null when cancelled.
// The panel belongs to the calling window (save_as_path's too).
ipc::CommandResult save_as(ipc::Invocation& inv);
// save_as_path: `path` (a "cache:" file), `name`. Moves the file to the
// picked path; answers it, or null when cancelled. The cache file is gone
// afterwards in every outcome past the path check.
ipc::CommandResult save_as_path(ipc::Invocation& inv);

}  // namespace velquin::download
