/*
 * Handlers for the small file commands. Each one reads its arguments, resolves the allowed folders
 * from the app's paths, and passes the work to the roots object. Results come back as JSON, and
 * null is the reply for operations that only succeed or fail. base64_fault builds a decoder-style
 * message that explains why content was refused.
 */
#include "files/commands.h"

#include <string>

#include "common/base64.h"
#include "common/format.h"
#include "common/try.h"
#include "files/roots.h"
#include "ipc/args.h"

namespace velquin::files {
namespace {

ipc::CommandResult null_reply() {
  return ipc::Reply(Json(nullptr));
}

// One list entry in the shape fs_list replies with: path, size, folder flag and mtime.
Json entry_json(const Entry& e) {
  Json j = Json::object();
  j["path"] = e.path;
  j["size"] = e.size;
  j["dir"] = e.dir;
  j["mtime"] = e.mtime;
  return j;
}

}  // namespace

std::string base64_fault(std::string_view text) {
  auto value = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  std::size_t body = text.size();
  while (body > 0 && text.size() - body < 2 && text[body - 1] == '=') --body;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=' && i >= body) continue;
    // An '=' before the padding tail, or any byte outside A-Z, a-z, 0-9, '+' and '/', is reported
    // with its byte value and offset. For example, "QQ=A" reports 61 at offset 2.
    if (c == '=' || !value(c))
      return format_msg("Invalid symbol {}, offset {}.",
                        std::to_string(static_cast<unsigned char>(c)), std::to_string(i));
  }
  // Every symbol is valid but the length is not a multiple of 4, as in "QQ" without padding.
  if (text.size() % 4 != 0) return "Invalid padding";
  // When symbols and length pass but the decoder still refuses, the fault is put on the last data
  // symbol before the padding.
  if (base64_decode(text)) return {};
  return format_msg("Invalid last symbol {}, offset {}.",
                    std::to_string(static_cast<unsigned char>(text[body - 1])),
                    std::to_string(body - 1));
}

ipc::CommandResult fs_info(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(r, roots(inv.app->paths()));
  VELQUIN_TRY(info, r->info(*path));
  Json j = Json::object();
  j["exists"] = info->exists;
  j["size"] = info->size;
  j["mtime"] = info->mtime;
  return ipc::Reply(std::move(j));
}

ipc::CommandResult fs_list(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(root, args.text("root"));
  VELQUIN_TRY(r, roots(inv.app->paths()));
  VELQUIN_TRY(entries, r->list(*root));
  Json out = Json::array();
  for (const Entry& e : *entries) out.push_back(entry_json(e));
  return ipc::Reply(std::move(out));
}

ipc::CommandResult fs_read(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(r, roots(inv.app->paths()));
  VELQUIN_TRY(bytes, r->read(*path));
  return ipc::Reply(Json(base64_encode(*bytes)));
}

ipc::CommandResult fs_write(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(b64, args.text("b64"));
  VELQUIN_TRY(append, args.boolean("append"));
  // The content is checked before the roots, so a bad b64 is reported even
  // when the folders cannot be determined.
  auto bytes = base64_decode(*b64);
  // The argument text, not the decoded bytes, is examined for the message.
  if (!bytes) return error(format_msg("base64 가 올바르지 않습니다: {}", base64_fault(*b64)));
  VELQUIN_TRY(r, roots(inv.app->paths()));
  // append chooses between extending and replacing the file; the reply carries nothing of the
  // write's result.
  VELQUIN_TRY(written, r->write(*path, *bytes, *append));
  return null_reply();
}

ipc::CommandResult fs_mkdir(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(r, roots(inv.app->paths()));
  VELQUIN_TRY(made, r->mkdir(*path));
  return null_reply();
}

ipc::CommandResult fs_delete(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(r, roots(inv.app->paths()));
  VELQUIN_TRY(removed, r->remove(*path));
  return null_reply();
}

ipc::CommandResult fs_move(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(from, args.text("from"));
  VELQUIN_TRY(to, args.text("to"));
  VELQUIN_TRY(r, roots(inv.app->paths()));
  VELQUIN_TRY(moved, r->rename(*from, *to));
  return null_reply();
}

}  // namespace velquin::files
