#include "shell/router.h"

#include <exception>
#include <memory>
#include <vector>

#include "common/format.h"
#include "platform/runtime.h"

// Command bodies, one header per module.
#include "bigfile/commands.h"
#include "bigfile/sealed.h"
#include "download/save.h"
#include "stream/commands.h"
#include "files/commands.h"
#include "kv/commands.h"
#include "net/commands.h"
#include "core_module/commands.h"
#include "shell/commands.h"
#include "shell/notify_auth.h"
#include "shell/tray.h"
#include "update/commands.h"

// Local data and the small desktop commands.
#include "download/drag.h"
#include "download/open.h"
#include "shell/call.h"
#include "shell/diag.h"
#include "wipe/wipe.h"

namespace velquin::shell {
namespace {

// The table. A command is added here and to the access-control tables
// together.
const std::vector<Command> kCommands = {
    {"psc", Mode::async, &core_module::psc},
    {"kv_get", Mode::async, &kv::kv_get},
    {"kv_set", Mode::async, &kv::kv_set},
    {"kv_names", Mode::async, &kv::kv_names},
    {"kv_delete", Mode::async, &kv::kv_delete},
    {"wipe_all", Mode::async, &wipe::wipe_all},
    {"fs_info", Mode::async, &files::fs_info},
    {"fs_list", Mode::async, &files::fs_list},
    {"fs_read", Mode::async, &files::fs_read},
    {"fs_write", Mode::async, &files::fs_write},
    {"fs_mkdir", Mode::async, &files::fs_mkdir},
    {"fs_delete", Mode::async, &files::fs_delete},
    {"fs_move", Mode::async, &files::fs_move},
    {"fs_free", Mode::async, &bigfile::fs_free},
    {"fs_read_raw", Mode::async, &bigfile::fs_read_raw},
    {"fs_write_at_raw", Mode::async, &bigfile::fs_write_at_raw},
    {"fs_append_raw", Mode::async, &bigfile::fs_append_raw},
    {"http_request", Mode::async, &net::http_request},
    {"http_get_file", Mode::async, &net::http_get_file},
    {"http_put_file", Mode::async, &net::http_put_file},
    {"http_cancel", Mode::async, &net::http_cancel},
    {"core_encrypt_file", Mode::async, &bigfile::core_encrypt_file},
    {"core_decrypt_file", Mode::async, &bigfile::core_decrypt_file},
    {"core_unseal_to_downloads", Mode::async, &bigfile::core_unseal_to_downloads},
    {"move_to_downloads", Mode::async, &bigfile::move_to_downloads},
    {"stream_open", Mode::async, &stream::stream_open},
    {"stream_close", Mode::async, &stream::stream_close},
    {"save_download", Mode::async, &download::save_download},
    {"save_as", Mode::async, &download::save_as},
    {"save_as_path", Mode::async, &download::save_as_path},
    {"drag_out", Mode::async, &download::drag_out},
    {"drag_out_path", Mode::async, &download::drag_out_path},
    {"reveal", Mode::async, &download::reveal},
    {"open_url", Mode::async, &download::open_url},
    {"open_notify_settings", Mode::async, &download::open_notify_settings},
    {"open_mic_settings", Mode::async, &call::open_mic_settings},
    {"update_check", Mode::async, &update::update_check},
    {"update_download", Mode::async, &update::update_download},
    {"update_install", Mode::sync, &update::update_install},
    {"update_enabled", Mode::sync, &update::update_enabled},
    {"app_location", Mode::sync, &shell::app_location},
    {"diag_log", Mode::sync, &diag::diag_log},
    {"tray_rooms", Mode::sync, &shell::tray_rooms},
    {"notify_permission", Mode::async, &shell::notify_auth::notify_permission},
};

void run(const Command& c, ipc::Invocation& inv) {
  ipc::CommandResult r = error(std::string());
  try {
    r = c.fn(inv);
  } catch (const std::exception& e) {
    // A body abandoned by a fault still answers, so the page's promise settles.
    r = error(format_msg("일을 마치지 못했습니다: {}", e.what()));
  }
  inv.respond(std::move(r));
}

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

const Command* find_command(std::string_view name) {
  // Every name is 3 to 24 bytes long; others are declined unread.
  if (name.size() < 3 || name.size() > 24) return nullptr;
  for (const Command& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

bool invoke_handler(ipc::Invocation&& inv) {
  const Command* c = find_command(inv.cmd);
  if (c == nullptr) return false;
  if (c->mode == Mode::sync) {
    run(*c, inv);
    return true;
  }
  auto owned = std::make_shared<ipc::Invocation>(std::move(inv));
  owned->app->runtime().spawn([c, owned] { run(*c, *owned); });
  return true;
}

}  // namespace velquin::shell
