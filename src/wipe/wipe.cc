/*
 * Resolves the program's data and cache folders and deletes the wipe targets in them, once the
 * streams, core secrets and key-value store are cleared. remove_path does one removal without
 * following links. wipe_dirs applies it to a list and stops at the first real failure. wipe_all
 * runs the whole sequence as an IPC command.
 */
#include "wipe/wipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/format.h"
#include "core_module/core_state.h"
#include "files/io.h"
#include "files/tree.h"
#include "ipc/managed.h"
#include "kv/kv.h"
#include "platform/paths.h"
#include "stream/streams.h"

namespace velquin::wipe {

namespace fs = std::filesystem;

std::vector<fs::path> wipe_targets(const fs::path& data, const fs::path& cache) {
  return {data / "kv", data / "doc", data / "dragout", cache};
}

std::error_code remove_path(const fs::path& path) {
  struct stat st {};
  // lstat, not stat, so a link to a folder is unlinked itself rather than its target emptied.
  if (::lstat(path.c_str(), &st) != 0) return files::last_error();
  if (S_ISDIR(st.st_mode)) return files::remove_tree(path);
  if (::unlink(path.c_str()) != 0) return files::last_error();
  return {};
}

Result<void> wipe_dirs(std::span<const fs::path> paths) {
  for (const fs::path& p : paths) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      const std::error_code ec = files::last_error();
      if (files::is_not_found(ec)) continue;
      return error(format_msg("지울 폴더를 보지 못했습니다({}): {}", p.string(), ec.message()));
    }
    // Not-found is tested again here because the path can vanish between the lstat and the
    // removal.
    if (auto ec = remove_path(p); ec && !files::is_not_found(ec))
      return error(format_msg("폴더를 지우지 못했습니다({}): {}", p.string(), ec.message()));
  }
  return {};
}

ipc::CommandResult wipe_all(ipc::Invocation& inv) {
  // Both managed states are looked up before anything is cleared, so a missing one fails the
  // command with nothing changed.
  auto core = ipc::managed<core_module::CoreState>(inv, "core");
  if (!core) return error(std::move(core).error());
  auto streams = ipc::managed<stream::Streams>(inv, "streams");
  if (!streams) return error(std::move(streams).error());

  // Each step takes only its own lock, one after the other.
  (*streams)->clear();
  if (auto r = (*core)->wipe(); !r) return error(std::move(r).error());
  kv::reset();

  // The folders are resolved only after the secrets are wiped. An unresolvable data or cache
  // folder therefore fails the command with the secrets already gone.
  const platform::PathResolver& paths = inv.app->paths();
  auto data = paths.app_data_dir();
  if (!data) return error(format_msg("앱 자료 폴더를 찾지 못했습니다: {}", data.error()));
  auto cache = paths.app_cache_dir();
  if (!cache) return error(format_msg("앱 캐시 폴더를 찾지 못했습니다: {}", cache.error()));
  const std::vector<fs::path> targets = wipe_targets(*data, *cache);
  if (auto r = wipe_dirs(targets); !r) return error(std::move(r).error());
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::wipe
