/*
 * Implements the core's file commands and the Downloads placements. Arguments are read and virtual
 * paths are resolved against the roots before any work starts. run_job then runs the encryption,
 * decryption, unsealing or move on the blocking pool, and the answer is returned as JSON.
 */
#include "bigfile/sealed.h"

#include "bigfile/downloads.h"
#include "common/format.h"
#include "common/try.h"
#include "core_module/core_state.h"
#include "files/roots.h"
#include "ipc/args.h"
#include "ipc/managed.h"
#include "platform/runtime.h"

namespace velquin::bigfile {
namespace {

namespace fs = std::filesystem;

// run_job: fn on the blocking pool; a job that could not finish is worded
// "일을 마치지 못했습니다: {}".
template <class F>
auto run_job(ipc::Invocation& inv, F fn) -> decltype(fn()) {
  // run_job's return type follows fn, so each lambda's own Result type comes back. A failure of
  // block_on itself is worded apart, while fn's own error passes through.
  auto r = inv.app->runtime().block_on(std::move(fn));
  if (!r) return error(format_msg("일을 마치지 못했습니다: {}", r.error()));
  return std::move(*r);
}

// Direction picks which of the core's two file operations core_file runs.
enum class Direction { seal, open };

ipc::CommandResult core_file(ipc::Invocation& inv, Direction dir) {
  ipc::Args args(inv);
  VELQUIN_TRY(core, ipc::managed<core_module::CoreState>(inv, "core"));
  VELQUIN_TRY(handle, args.text("handle"));
  VELQUIN_TRY(input, args.text("input"));
  VELQUIN_TRY(output, args.text("output"));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  // Both paths are resolved before the job starts, so a bad input or output fails without the core
  // doing any work.
  VELQUIN_TRY(in, roots->resolve_child(*input));
  VELQUIN_TRY(out, roots->resolve_child(*output));
  VELQUIN_TRY(n, run_job(inv,
                         [state = **core, handle = std::move(*handle), from = in->path,
                          to = out->path, dir]() -> Result<std::uint64_t> {
                           return dir == Direction::seal ? state.encrypt_file(handle, from, to)
                                                         : state.decrypt_file(handle, from, to);
                         }));
  return ipc::Reply(Json(*n));
}

}  // namespace

ipc::CommandResult core_encrypt_file(ipc::Invocation& inv) {
  return core_file(inv, Direction::seal);
}

ipc::CommandResult core_decrypt_file(ipc::Invocation& inv) {
  return core_file(inv, Direction::open);
}

ipc::CommandResult core_unseal_to_downloads(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(core, ipc::managed<core_module::CoreState>(inv, "core"));
  VELQUIN_TRY(handle, args.text("handle"));
  VELQUIN_TRY(sealed, args.text("sealed"));
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  VELQUIN_TRY(source, roots->resolve_child(*sealed));
  // The Downloads folder is looked up before the job; it is created only inside the job, by claim.
  VELQUIN_TRY(folder, downloads(*inv.app));
  VELQUIN_TRY(placed,
              run_job(inv, [state = **core, handle = std::move(*handle), from = source->path,
                            folder = *folder, name = std::move(*name)] {
                return unseal_into(state, handle, from, folder, name);
              }));
  // path_text keeps the reply a valid JSON string even when the placed path is not UTF-8.
  return ipc::Reply(Json(path_text(*placed)));
}

ipc::CommandResult move_to_downloads(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(name, args.text("name"));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  // Unlike the core commands, no CoreState is needed here; the source must still resolve inside
  // the roots.
  VELQUIN_TRY(source, roots->resolve_child(*path));
  VELQUIN_TRY(folder, downloads(*inv.app));
  VELQUIN_TRY(placed,
              run_job(inv, [from = source->path, folder = *folder, name = std::move(*name)] {
                return move_into(from, folder, name);
              }));
  return ipc::Reply(Json(path_text(*placed)));
}

}  // namespace velquin::bigfile
