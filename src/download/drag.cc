/*
 * Puts a file handed over by the front end (decoded content, or a moved cache file) alone in a
 * fresh random folder under the data folder's drag-out area, then asks the main thread to drag it
 * out of the calling window. drag_temp_path makes the folder, drag_copy and drag_move fill it, and
 * start_drag hands it to begin_drag_session. Every failure after the folder exists removes the
 * folder, and a finished drag schedules its removal on a detached thread.
 */
#include "download/drag.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "bigfile/bigfile.h"
#include "common/base64.h"
#include "common/format.h"
#include "common/random_name.h"
#include "common/try.h"
#include "download/names.h"
#include "files/commands.h"
#include "files/io.h"
#include "files/roots.h"
#include "ipc/args.h"
#include "platform/drag.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "wipe/wipe.h"

namespace velquin::download {
namespace {

namespace fs = std::filesystem;

// begin_drag_session runs on the main thread: the drag, or at once the
// removal of its folder when it cannot begin. Nothing is reported: the
// command has answered already.
void begin_drag_session(platform::FileDrag& drag, const ipc::Window& window, const fs::path& file) {
  // The callback runs when the drag ends and delays removal so the receiving program can still
  // read the file.
  const bool started = drag.begin(window, file.string(), [file] {
    // A thread that cannot start leaves the folder to the next start.
    (void)remove_later(file, kDragLinger);
  });
  // A drag that never began gets no callback, so the folder is removed here.
  if (!started) remove_drag_folder(file);
}

ipc::CommandResult null_reply() {
  return ipc::Reply(Json(nullptr));
}

}  // namespace

Result<fs::path> drag_temp_path(const fs::path& base, std::string_view name) {
  // A new random folder per drag keeps equal names from different drags apart.
  const fs::path folder = base / kDragArea / random_name(8);
  if (auto ec = files::make_dirs(folder))
    return error(format_msg("임시 폴더를 만들지 못했습니다: {}", ec.message()));
  // clean_name keeps the name to one path component, so the file stays inside the new folder.
  return folder / clean_name(name);
}

Result<fs::path> drag_copy(const fs::path& base, std::string_view name, pelk::ByteView bytes) {
  VELQUIN_TRY(file, drag_temp_path(base, name));
  files::Fd fd;
  // O_NOFOLLOW keeps the open from following a link placed at that path.
  std::error_code ec = files::open_file(*file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, fd);
  if (!ec) ec = files::write_all(fd.get(), bytes);
  if (ec) {
    remove_drag_folder(*file);
    return error(format_msg("임시 파일을 쓰지 못했습니다: {}", ec.message()));
  }
  return file;
}

Result<fs::path> drag_move(const fs::path& base, const fs::path& source, std::string_view name) {
  auto file = drag_temp_path(base, name);
  if (!file) {
    ::unlink(source.c_str());
    return error(std::move(file).error());
  }
  if (auto moved = bigfile::move_file(source, *file); !moved) {
    ::unlink(source.c_str());
    remove_drag_folder(*file);
    return error(std::move(moved).error());
  }
  return file;
}

Result<void> start_drag(ipc::App& app, std::shared_ptr<ipc::Window> window, const fs::path& file) {
  // Without a FileDrag in the app state, nothing will remove the folder later, so it goes now.
  auto drag = app.state().get<platform::FileDrag>();
  if (!drag) {
    remove_drag_folder(file);
    return error(format_msg("끌어내기를 시작하지 못했습니다: {}", "no drag support"));
  }
  // The lambda holds the drag and window pointers, keeping both alive until the main thread runs
  // it.
  app.run_on_main([drag = std::move(drag), window = std::move(window), file] {
    begin_drag_session(*drag, *window, file);
  });
  return {};
}

void remove_drag_folder(const fs::path& file) {
  (void)wipe::remove_path(file.parent_path());
}

bool remove_later(fs::path file, std::chrono::milliseconds delay) {
  try {
    // sleep_for resumes after a signal with the time left.
    std::thread([file = std::move(file), delay] {
      std::this_thread::sleep_for(delay);
      remove_drag_folder(file);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void remove_drag_area(const platform::PathResolver& paths) {
  auto data = paths.app_data_dir();
  if (!data) return;
  (void)wipe::remove_path(*data / kDragArea);
}

ipc::CommandResult drag_out(ipc::Invocation& inv) {
  VELQUIN_TRY(window, ipc::calling_window(inv));
  ipc::Args args(inv);
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(b64, args.text("b64"));
  auto bytes = base64_decode(*b64);
  if (!bytes)
    return error(format_msg("파일 내용을 읽지 못했습니다: {}", files::base64_fault(*b64)));
  auto data = inv.app->paths().app_data_dir();
  if (!data) return error(format_msg("앱 자료 폴더를 찾지 못했습니다: {}", data.error()));
  VELQUIN_TRY(file, drag_copy(*data, *name, *bytes));
  if (auto r = start_drag(*inv.app, std::move(*window), *file); !r)
    return error(std::move(r).error());
  return null_reply();
}

ipc::CommandResult drag_out_path(ipc::Invocation& inv) {
  VELQUIN_TRY(window, ipc::calling_window(inv));
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  VELQUIN_TRY(cache, bigfile::cache_file(*roots, *path));
  auto data = inv.app->paths().app_data_dir();
  if (!data) return error(format_msg("앱 자료 폴더를 찾지 못했습니다: {}", data.error()));
  auto moved = inv.app->runtime().block_on(
      [base = *data, from = *cache, name = *name] { return drag_move(base, from, name); });
  if (!moved) return error(format_msg("일을 마치지 못했습니다: {}", moved.error()));
  if (!*moved) return error(std::move(*moved).error());
  if (auto r = start_drag(*inv.app, std::move(*window), **moved); !r)
    return error(std::move(r).error());
  return null_reply();
}

}  // namespace velquin::download
