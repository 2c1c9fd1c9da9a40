/*
 * Holds the command table and routes each invocation by exact name. invoke_handler finds a row
 * with find_command; sync rows then run on the calling thread and async rows on a runtime task,
 * both through run, which answers once through inv.respond even when the body throws a
 * std::exception. The same rows feed command_reference, which prints each command's keyed
 * arguments, raw-request headers, window or tray needs and reply. kCommands is a constant read
 * only through commands().
 */
#include "shell/router.h"

#include <exception>
#include <memory>
#include <vector>

#include "common/format.h"
#include "platform/runtime.h"

// Command bodies, one header per module.
#include "bigfile/commands.h"
#include "bigfile/sealed.h"
#include "core_module/commands.h"
#include "download/save.h"
#include "files/commands.h"
#include "kv/commands.h"
#include "net/commands.h"
#include "shell/commands.h"
#include "shell/notify_auth.h"
#include "shell/tray.h"
#include "stream/commands.h"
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
// together. Rows are grouped by the module that holds the body; each reads
//   name, mode, body, module,
//   arguments in decoding order, headers of a raw request,
//   reply on success.
using enum Kind;
// clang-format off
const std::vector<Command> kCommands = {
    // Core bridge and key-value store.
    {"psc", Mode::async, &core_module::psc, "core_module",
     {{"state", state}, {"name", text}, {"args", array}}, {},
     "the operation's JSON result"},
    {"kv_get", Mode::async, &kv::kv_get, "kv",
     {{"", app}, {"name", text}}, {},
     "text, or null"},
    {"kv_set", Mode::async, &kv::kv_set, "kv",
     {{"", app}, {"name", text}, {"value", text}}, {},
     "null"},
    {"kv_names", Mode::async, &kv::kv_names, "kv",
     {{"", app}, {"prefix", text}}, {},
     "[text]"},
    {"kv_delete", Mode::async, &kv::kv_delete, "kv",
     {{"", app}, {"name", text}}, {},
     "null"},
    {"wipe_all", Mode::async, &wipe::wipe_all, "wipe",
     {{"", app}, {"core", state}, {"streams", state}}, {},
     "null"},
    // Files.
    {"fs_info", Mode::async, &files::fs_info, "files",
     {{"", app}, {"path", text}}, {},
     R"({"exists": boolean, "size": u64, "mtime": u64})"},
    {"fs_list", Mode::async, &files::fs_list, "files",
     {{"", app}, {"root", text}}, {},
     R"([{"path": text, "size": u64, "dir": boolean, "mtime": u64}])"},
    {"fs_read", Mode::async, &files::fs_read, "files",
     {{"", app}, {"path", text}}, {},
     "Base64 text"},
    {"fs_write", Mode::async, &files::fs_write, "files",
     {{"", app}, {"path", text}, {"b64", text}, {"append", boolean}}, {},
     "null"},
    {"fs_mkdir", Mode::async, &files::fs_mkdir, "files",
     {{"", app}, {"path", text}}, {},
     "null"},
    {"fs_delete", Mode::async, &files::fs_delete, "files",
     {{"", app}, {"path", text}}, {},
     "null"},
    {"fs_move", Mode::async, &files::fs_move, "files",
     {{"", app}, {"from", text}, {"to", text}}, {},
     "null"},
    // Large files, file encryption and the Downloads folder.
    {"fs_free", Mode::async, &bigfile::fs_free, "bigfile",
     {{"", app}}, {},
     "u64: free bytes on the cache folder's volume"},
    {"fs_read_raw", Mode::async, &bigfile::fs_read_raw, "bigfile",
     {{"", app}, {"path", text}, {"offset", u64}, {"len", u64}}, {},
     "raw bytes"},
    {"fs_write_at_raw", Mode::async, &bigfile::fs_write_at_raw, "bigfile",
     {{"", app}, {"", raw}}, {"x-path", "x-offset"},
     "null"},
    {"fs_append_raw", Mode::async, &bigfile::fs_append_raw, "bigfile",
     {{"", app}, {"", raw}}, {"x-path"},
     "u64: the new file size"},
    {"core_encrypt_file", Mode::async, &bigfile::core_encrypt_file, "bigfile",
     {{"", app}, {"core", state}, {"handle", text}, {"input", text}, {"output", text}}, {},
     "u64: the sealed size"},
    {"core_decrypt_file", Mode::async, &bigfile::core_decrypt_file, "bigfile",
     {{"", app}, {"core", state}, {"handle", text}, {"input", text}, {"output", text}}, {},
     "u64: the plain size"},
    {"core_unseal_to_downloads", Mode::async, &bigfile::core_unseal_to_downloads, "bigfile",
     {{"", app}, {"core", state}, {"handle", text}, {"sealed", text}, {"name", text}}, {},
     "text: the path in the Downloads folder"},
    {"move_to_downloads", Mode::async, &bigfile::move_to_downloads, "bigfile",
     {{"", app}, {"path", text}, {"name", text}}, {},
     "text: the path in the Downloads folder"},
    // Sealed-video streams.
    {"stream_open", Mode::async, &stream::stream_open, "stream",
     {{"", app}, {"streams", state}, {"handle", text}, {"sealed", text}, {"total", u64}}, {},
     "text: the stream's pelk-stream: address"},
    {"stream_close", Mode::async, &stream::stream_close, "stream",
     {{"streams", state}, {"token", text}}, {},
     "null"},
    // HTTP jobs.
    {"http_request", Mode::async, &net::http_request, "net",
     {{"net", state}, {"", raw}}, {"x-url", "x-method", "x-headers", "x-id"},
     "raw bytes: the head's length (4 bytes, big-endian), the head as JSON "
     R"(({"headers", "status"}, and "cancelled": true for a cancelled job), then the body)"},
    {"http_get_file", Mode::async, &net::http_get_file, "net",
     {{"", app}, {"net", state}, {"id", text}, {"url", text}, {"path", text},
      {"headers", opt_text_map}, {"from", opt_u64}, {"onProgress", channel}}, {},
     R"({"status": u64, "headers": {text: text}}, or null when cancelled)"},
    {"http_put_file", Mode::async, &net::http_put_file, "net",
     {{"", app}, {"net", state}, {"id", text}, {"url", text}, {"path", text},
      {"method", opt_text}, {"headers", opt_text_map}, {"region", opt_region},
      {"onProgress", channel}}, {},
     R"({"status": u64, "body": text}, or null when cancelled)"},
    {"http_cancel", Mode::async, &net::http_cancel, "net",
     {{"net", state}, {"id", text}}, {},
     "null"},
    // Saving, dragging out, revealing and opening.
    {"save_download", Mode::async, &download::save_download, "download",
     {{"", app}, {"name", text}, {"b64", text}}, {},
     "text: the saved path"},
    {"save_as", Mode::async, &download::save_as, "download",
     {{"", window}, {"name", text}, {"b64", text}}, {},
     "text: the saved path, or null when the dialog was cancelled"},
    {"save_as_path", Mode::async, &download::save_as_path, "download",
     {{"", app}, {"", window}, {"path", text}, {"name", text}}, {},
     "text: the saved path, or null when the dialog was cancelled"},
    {"drag_out", Mode::async, &download::drag_out, "download",
     {{"", app}, {"", window}, {"name", text}, {"b64", text}}, {},
     "null"},
    {"drag_out_path", Mode::async, &download::drag_out_path, "download",
     {{"", app}, {"", window}, {"path", text}, {"name", text}}, {},
     "null"},
    {"reveal", Mode::async, &download::reveal, "download",
     {{"path", text}}, {},
     "null"},
    {"open_url", Mode::async, &download::open_url, "download",
     {{"url", text}}, {},
     "null"},
    {"open_notify_settings", Mode::async, &download::open_notify_settings, "download",
     {}, {},
     "null"},
    // Self-update.
    {"update_check", Mode::async, &update::update_check, "update",
     {{"", app}, {"updates", state}}, {},
     R"({"kind": "off"}, {"kind": "latest"} or {"kind": "found", "version": text})"},
    {"update_download", Mode::async, &update::update_download, "update",
     {{"updates", state}}, {},
     R"({"kind": "off"} or {"kind": "ready", "version": text})"},
    {"update_install", Mode::sync, &update::update_install, "update",
     {{"", app}, {"updates", state}}, {},
     "none: the program restarts into the new version (an error when it cannot)"},
    {"update_enabled", Mode::sync, &update::update_enabled, "update",
     {{"updates", state}}, {},
     "boolean"},
    // The shell's own commands: the desktop presence, diagnostics, location.
    {"open_mic_settings", Mode::async, &call::open_mic_settings, "shell",
     {}, {},
     "null"},
    {"tray_rooms", Mode::sync, &shell::tray_rooms, "shell",
     {{"", app}, {"rooms", rooms}, {"unread", opt_u32}, {"", tray}}, {},
     "null"},
    {"notify_permission", Mode::async, &shell::notify_auth::notify_permission, "shell",
     {{"ask", boolean}}, {},
     R"(text: "granted", "denied" or "unknown")"},
    {"app_location", Mode::sync, &shell::app_location, "shell",
     {}, {},
     R"({"translocated": boolean})"},
    {"diag_log", Mode::sync, &diag::diag_log, "shell",
     {{"", app}, {"line", text}}, {},
     "null"},
};
// clang-format on

void run(const Command& c, ipc::Invocation& inv) {
  // r starts as an empty error only so that it has a value; the call or the catch replaces it
  // before respond.
  ipc::CommandResult r = error(std::string());
  try {
    r = c.fn(inv);
  } catch (const std::exception& e) {
    // A body abandoned by a fault still answers, so the page's promise settles.
    r = error(format_msg("일을 마치지 못했습니다: {}", e.what()));
  }
  // respond sits after the try, so a reply goes out on the success path and on the exception path
  // alike, one per invocation.
  inv.respond(std::move(r));
}

// kind_name gives the type text for keyed kinds. The five unkeyed kinds (app, window, tray, state,
// raw) reach default and get an empty string, but command_reference skips them before asking.
const char* kind_name(Kind k) {
  switch (k) {
    case text:
      return "text";
    case boolean:
      return "boolean";
    case u64:
      return "u64";
    case opt_u32:
      return "u32 or null";
    case opt_u64:
      return "u64 or null";
    case opt_text:
      return "text or null";
    case opt_text_map:
      return "{text: text} or null";
    case opt_region:
      return R"({"offset": u64, "len": u64} or [offset, len] or null)";
    case array:
      return "[any]";
    case rooms:
      return R"([{"id": text, "label": text}])";
    case channel:
      return "channel id";
    default:
      return "";
  }
}

}  // namespace

// The five kinds that come from the application, the caller or the request itself are excluded;
// every other kind, from text to channel, is read from the JSON payload by its key.
bool keyed(Kind kind) {
  return kind != app && kind != window && kind != tray && kind != state && kind != raw;
}

// The span views kCommands itself, so rows keep their addresses and find_command can hand out
// pointers into the table.
std::span<const Command> commands() {
  return kCommands;
}

// Example for kv_set: the first line is "kv_set  (src/kv)" with no inline note, since the row is
// async; the app parameter is skipped as unkeyed, so args becomes {"name": text, "value": text};
// no window or tray line follows, and the reply line reads null.
std::string command_reference() {
  std::string out;
  for (const Command& c : commands()) {
    out += std::string(c.name) + "  (src/" + std::string(c.module) +
           (c.mode == Mode::sync ? ", run inline, in call order" : "") + ")\n";
    std::string args;
    // The flags are gathered over all parameters before anything is printed, because a row's raw,
    // window or tray parameter decides which lines follow the loop.
    bool needs_window = false, needs_tray = false, takes_raw = false;
    for (const Param& p : c.params) {
      needs_window = needs_window || p.kind == window;
      needs_tray = needs_tray || p.kind == tray;
      takes_raw = takes_raw || p.kind == raw;
      if (!keyed(p.kind)) continue;
      // Entries read "key": type, joined by commas after the first, e.g. "prefix": text for
      // kv_names.
      args += (args.empty() ? "\"" : ", \"") + std::string(p.key) + "\": " + kind_name(p.kind);
    }
    // A raw row prints its request headers in place of an args line: for fs_write_at_raw that is
    // "x-path, x-offset", and for http_request the four x- headers.
    if (takes_raw) {
      std::string headers;
      for (std::string_view h : c.headers)
        headers += (headers.empty() ? "" : ", ") + std::string(h);
      out += "  body:   raw bytes, with the headers " + headers + "\n";
    } else {
      out += "  args:   {" + args + "}\n";
    }
    // A row can print both lines; save_as_path prints only the window line, and tray_rooms only
    // the tray line.
    if (needs_window) out += "  window: needs the calling window, which a headless run has not\n";
    if (needs_tray)
      out +=
          "  window: needs the tray icon, which only the window makes; a headless run has none\n";
    // Each block ends with a blank line, which separates the commands in the printed reference.
    out += "  reply:  " + std::string(c.reply) + "\n\n";
  }
  return out;
}

const Command* find_command(std::string_view name) {
  // Every name is 3 to 24 bytes long; others are declined unread.
  if (name.size() < 3 || name.size() > 24) return nullptr;
  // The longest name, core_unseal_to_downloads, is exactly 24 bytes. Past the length check the
  // scan compares whole names in table order, so "kv_gets" or "fs_rea" matches nothing.
  for (const Command& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

// inv is moved from only after the name is found, so on false the caller still holds the whole
// invocation and can answer it.
bool invoke_handler(ipc::Invocation&& inv) {
  const Command* c = find_command(inv.cmd);
  if (c == nullptr) return false;
  // Sync rows hold the calling thread until respond and run in call order; exactly five rows are
  // sync: update_install, update_enabled, tray_rooms, app_location and diag_log.
  if (c->mode == Mode::sync) {
    run(*c, inv);
    return true;
  }
  // The invocation moves into a shared_ptr that the task's lambda copies, so it lives until the
  // task ends even though this function returns at once. c points into kCommands, which lasts for
  // the whole program.
  auto owned = std::make_shared<ipc::Invocation>(std::move(inv));
  owned->app->runtime().spawn([c, owned] { run(*c, *owned); });
  return true;
}

}  // namespace velquin::shell
