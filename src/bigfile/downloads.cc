/*
 * Places files in the Downloads folder: claim creates the folder and reserves a free name, which
 * move_into or unseal_into then fills, unlinking it on failure. place_picked settles a save-as
 * cache file, and path_text renders paths as UTF-8.
 */
#include "bigfile/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bigfile/bigfile.h"
#include "common/format.h"
#include "core_module/core_state.h"
#include "download/names.h"
#include "files/io.h"
#include "platform/paths.h"

namespace velquin::bigfile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderLabel = "내려받기 폴더";

// claim: make the folder, then take a free name in it.
Result<fs::path> claim(const fs::path& folder, std::string_view name) {
  if (auto ec = files::make_dirs(folder)) return error(map_io_error(kFolderLabel, ec));
  auto target = download::claim_unique_name(folder, name);
  if (!target) return error(map_io_error(kFolderLabel, target.error()));
  return std::move(*target);
}

// The unlink's result is ignored, so a cleanup never replaces the error or result being returned.
void remove_quietly(const fs::path& p) {
  ::unlink(p.c_str());
}

}  // namespace

Result<fs::path> downloads(ipc::App& app) {
  auto dir = app.paths().download_dir();
  if (!dir) return error(format_msg("내려받기 폴더를 찾지 못했습니다: {}", dir.error()));
  return std::move(*dir);
}

Result<fs::path> move_into(const files::Place& source, const fs::path& folder,
                           std::string_view name) {
  struct stat st {};
  // The source is examined through its folder handle; a failed lookup and a file that is not
  // regular get the same message.
  if (files::stat_beneath(source.dir.get(), source.name, st) || !S_ISREG(st.st_mode))
    return error("옮길 파일이 없습니다");
  auto target = claim(folder, name);
  if (!target) return target;
  // The rename replaces only the empty file claimed above.
  if (::renameat(source.dir.get(), source.name.c_str(), AT_FDCWD, target->c_str()) == 0)
    return target;
  // errno is saved at once, before remove_quietly or any other call can change it.
  int err = errno;
  // Across volumes: copy_then_remove drops a failed copy itself, and keeps a
  // good copy when only the source cannot be removed.
  if (err == EXDEV) return copy_then_remove(source, *target);
  // Any other failure drops the empty claimed file, so no stray name is left in the folder.
  remove_quietly(*target);
  return error(map_io_error("옮기기", std::error_code(err, std::generic_category())));
}

Result<fs::path> unseal_into(const core_module::CoreState& core, std::string_view handle,
                             const pelk::stream::FileAt& sealed, const fs::path& folder,
                             std::string_view name) {
  auto target = claim(folder, name);
  if (!target) return target;
  auto n = core.decrypt_file(handle, sealed, pelk::stream::FileAt::of_path(*target));
  if (!n) {
    remove_quietly(*target);
    return error(std::move(n).error());
  }
  return target;
}

Result<std::optional<fs::path>> place_picked(const fs::path& cache_file,
                                             const std::optional<fs::path>& picked) {
  // Without a picked path the cache file is unlinked, and the answer is an empty optional: a
  // success, not an error.
  if (!picked) {
    remove_quietly(cache_file);
    return std::optional<fs::path>();
  }
  auto moved = move_file(cache_file, *picked);
  if (!moved) {
    remove_quietly(cache_file);
    return error(std::move(moved).error());
  }
  return std::optional<fs::path>(std::move(*moved));
}

std::string path_text(const fs::path& path) {
  const std::string& s = path.native();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Take the longest well-formed prefix of at most 4 bytes.
    std::size_t len = 0;
    // Tries lengths 1 to 4 and keeps the first that valid_utf8 accepts. For the bytes C3 A9, one
    // byte fails and two pass, so both are copied. A lone FF passes at no length, so it becomes
    // one replacement character and the scan advances one byte.
    for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n) {
      if (files::valid_utf8(std::string_view(s).substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace velquin::bigfile
