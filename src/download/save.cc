/*
 * Puts content where the user can reach it: Base64 content is decoded and written into the
 * Downloads folder or to a path picked in the save panel, and a cached file is moved to a picked
 * path. ask_save_path posts the panel to the main thread and blocks on the runtime until a Slot
 * gets the answer. The Sender wrapper closes the Slot when the main-thread task is dropped without
 * an answer, so the wait ends with no answer instead of hanging. save_as_path hands the move of
 * the cache file to bigfile::place_picked on the blocking pool.
 */
#include "download/save.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "bigfile/bigfile.h"
#include "bigfile/downloads.h"
#include "common/base64.h"
#include "common/format.h"
#include "common/try.h"
#include "download/names.h"
#include "files/commands.h"
#include "files/io.h"
#include "files/roots.h"
#include "ipc/args.h"
#include "platform/runtime.h"
#include "platform/save_panel.h"

namespace velquin::download {
namespace {

namespace fs = std::filesystem;
using Answer = std::optional<std::string>;

// Slot: a one-shot channel. The sender's last copy going away without a send
// closes it, which the receiver reads as no answer.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  // Two levels of empty: no value yet, or a value that is an empty Answer, which means the user
  // cancelled.
  std::optional<Answer> value;
  bool closed = false;

  void put(Answer a) {
    std::lock_guard l(mu);
    // Only the first put counts; a put after close or after another put is dropped, though waiters
    // are still woken.
    if (!value && !closed) value = std::move(a);
    cv.notify_all();
  }
  void close() {
    std::lock_guard l(mu);
    closed = true;
    cv.notify_all();
  }
  Answer wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return value.has_value() || closed; });
    // Closed without a value reads as an empty Answer, the same as a cancel.
    return value ? *value : Answer();
  }
};

struct Sender {
  explicit Sender(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  // Runs when the last owner of the Sender goes. After a put the close changes nothing for wait,
  // because value is already set.
  ~Sender() { slot->close(); }
  std::shared_ptr<Slot> slot;
};

Result<pelk::Bytes> decode(std::string_view b64) {
  auto bytes = base64_decode(b64);
  if (!bytes) return error(format_msg("파일 내용을 읽지 못했습니다: {}", files::base64_fault(b64)));
  return std::move(*bytes);
}

// write_file writes bytes to path (created or truncated; no flush).
std::error_code write_file(const fs::path& path, pelk::ByteView bytes, int flags) {
  files::Fd fd;
  if (auto ec = files::open_file(path, O_WRONLY | O_TRUNC | flags, fd)) return ec;
  return files::write_all(fd.get(), bytes);
}

ipc::CommandResult path_reply(const fs::path& p) {
  return ipc::Reply(Json(bigfile::path_text(p)));
}

}  // namespace

Result<Answer> ask_save_path(ipc::App& app, std::shared_ptr<ipc::Window> window,
                             std::string_view name) {
  auto slot = std::make_shared<Slot>();
  std::string clean = clean_name(name);
  auto panel = app.state().get<platform::SavePanel>();
  if (!panel) return error(format_msg("저장 창을 열지 못했습니다: {}", "no save panel"));
  // Held through shared_ptr so the lambda can be copied while only one Sender exists. The Slot
  // closes when the lambda's last copy is destroyed, even if it never runs.
  auto sender = std::make_shared<Sender>(slot);
  app.run_on_main([sender = std::move(sender), panel = std::move(panel), clean = std::move(clean),
                   window = std::move(window)] {
    sender->slot->put(panel->pick_save_path(window.get(), clean));
  });
  // An error here is the blocking wait's own failure; the panel's answer, picked or cancelled,
  // passes through as the Answer.
  auto answer = app.runtime().block_on([slot] { return slot->wait(); });
  if (!answer) return error(std::move(answer).error());
  return std::move(*answer);
}

ipc::CommandResult save_download(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(b64, args.text("b64"));
  VELQUIN_TRY(bytes, decode(*b64));
  VELQUIN_TRY(folder, bigfile::downloads(*inv.app));
  if (auto ec = files::make_dirs(*folder))
    return error(format_msg("내려받기 폴더를 열지 못했습니다: {}", ec.message()));
  // The name is claimed exclusively, so a file that another placement put
  // there meanwhile is never overwritten.
  auto target = claim_unique_name(*folder, *name);
  if (!target) return error(format_msg("파일을 저장하지 못했습니다: {}", target.error().message()));
  // No O_CREAT: the file must already exist from the claim, and O_NOFOLLOW refuses a link put in
  // its place. A failed write removes the claimed file, so no empty or partial file is left under
  // the name.
  if (auto ec = write_file(*target, *bytes, O_NOFOLLOW)) {
    ::unlink(target->c_str());
    return error(format_msg("파일을 저장하지 못했습니다: {}", ec.message()));
  }
  return path_reply(*target);
}

ipc::CommandResult save_as(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(b64, args.text("b64"));
  VELQUIN_TRY(bytes, decode(*b64));
  VELQUIN_TRY(picked, ask_save_path(*inv.app, inv.window, *name));
  // A cancelled panel is not an error; the reply is null and nothing is written.
  if (!*picked) return ipc::Reply(Json(nullptr));
  fs::path target(**picked);
  // O_CREAT without O_EXCL: a file already at the picked path is truncated and overwritten.
  if (auto ec = write_file(target, *bytes, O_CREAT))
    return error(format_msg("파일을 저장하지 못했습니다: {}", ec.message()));
  return path_reply(target);
}

ipc::CommandResult save_as_path(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  VELQUIN_TRY(cache, bigfile::cache_file(*roots, *path));
  auto picked = ask_save_path(*inv.app, inv.window, *name);
  // The cache file is removed here because no later step would run to deal with it.
  if (!picked) {
    ::unlink(cache->c_str());
    return error(std::move(picked).error());
  }
  std::optional<fs::path> to;
  if (*picked) to = fs::path(**picked);
  auto placed = inv.app->runtime().block_on(
      [from = *cache, to = std::move(to)] { return bigfile::place_picked(from, to); });
  // Three layers: the outer Result is the blocking job's failure, the middle one is place_picked's
  // error, and the innermost optional is empty when nothing was picked.
  if (!placed) return error(format_msg("일을 마치지 못했습니다: {}", placed.error()));
  if (!*placed) return error(std::move(*placed).error());
  if (!**placed) return ipc::Reply(Json(nullptr));
  return path_reply(***placed);
}

}  // namespace velquin::download
