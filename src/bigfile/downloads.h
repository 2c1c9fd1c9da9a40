// Placing files in the user's Downloads folder, and finishing a save-as.
//
// A placed file never replaces another: its name is cleaned, numbered until
// free and claimed exclusively before anything is written (see
// download::claim_unique_name), so placements racing under one wanted name
// end in different files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "files/roots.h"
#include "ipc/invocation.h"
#include "pelk/stream/file_at.h"

namespace velquin::core_module {
class CoreState;
}

namespace velquin::bigfile {

// downloads: the Downloads folder from the path resolver (not created
// here), or "내려받기 폴더를 찾지 못했습니다: {}".
Result<std::filesystem::path> downloads(ipc::App& app);

// move_into moves a regular file of the roots (reached through its folder's
// handle, a link at its name refused) into folder under a cleaned, free
// name; returns the final path. The folder is created first.
Result<std::filesystem::path> move_into(const files::Place& source,
                                        const std::filesystem::path& folder, std::string_view name);

// unseal_into decrypts a sealed file into folder under a cleaned, free name;
// returns the final path. The sealed file stays; on failure nothing is left
// under the claimed name.
Result<std::filesystem::path> unseal_into(const core_module::CoreState& core,
                                          std::string_view handle,
                                          const pelk::stream::FileAt& sealed,
                                          const std::filesystem::path& folder,
                                          std::string_view name);

// place_picked finishes save_as_path: with a picked path the cache file
// moves there (move_file); without one, or when the move fails, the cache
// file is removed.
Result<std::optional<std::filesystem::path>> place_picked(
    const std::filesystem::path& cache_file, const std::optional<std::filesystem::path>& picked);

// path_text: a path as UTF-8 text, each ill-formed sequence as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velquin::bigfile
