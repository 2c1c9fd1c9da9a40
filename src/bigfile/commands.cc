/*
 * Serves the raw large-file commands: each reads named arguments, or percent-decoded headers and a
 * raw body, then builds the roots from the app's paths and runs one bigfile operation through job.
 */
#include "bigfile/commands.h"

#include <utility>

#include "bigfile/bigfile.h"
#include "common/format.h"
#include "common/try.h"
#include "ipc/args.h"
#include "platform/runtime.h"

namespace velquin::bigfile {
namespace {

// job runs fn on the blocking pool; a job that could not finish is worded
// "일을 마치지 못했습니다: {}".
template <class T>
Result<T> job(ipc::Invocation& inv, std::function<Result<T>()> fn) {
  auto r = inv.app->runtime().block_on(std::move(fn));
  // If r failed, the job never completed; an error returned by fn itself sits inside *r and passes
  // through unchanged.
  if (!r) return error(format_msg("일을 마치지 못했습니다: {}", r.error()));
  return std::move(*r);
}

// body: the raw request body, moved out of the invocation (the job owns the
// one copy).
Result<pelk::Bytes> take_body(ipc::Invocation& inv) {
  // Only a raw payload is accepted; after the move the invocation no longer holds the body.
  if (!inv.raw()) return error("본문이 바이트가 아닙니다(Uint8Array 로 넘기세요)");
  return std::move(std::get<pelk::Bytes>(inv.payload));
}

}  // namespace

ipc::CommandResult fs_read_raw(ipc::Invocation& inv) {
  ipc::Args args(inv);
  VELQUIN_TRY(path, args.text("path"));
  VELQUIN_TRY(offset, args.u64("offset"));
  VELQUIN_TRY(len, args.u64("len"));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  VELQUIN_TRY(bytes, job<pelk::Bytes>(inv, [&] { return read_at(*roots, *path, *offset, *len); }));
  return ipc::Reply(std::move(*bytes));
}

ipc::CommandResult fs_write_at_raw(ipc::Invocation& inv) {
  VELQUIN_TRY(path, header(inv, "x-path"));
  VELQUIN_TRY(offset_text, header(inv, "x-offset"));
  // The offset is parsed before the body is moved out, so a bad x-offset leaves the payload
  // untouched.
  VELQUIN_TRY(offset, parse_offset(*offset_text));
  VELQUIN_TRY(body, take_body(inv));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  // write_at's empty success becomes true so that job has a value to carry; the bool is never
  // read.
  auto done = job<bool>(inv, [&]() -> Result<bool> {
    auto r = write_at(*roots, *path, *offset, *body);
    if (!r) return error(std::move(r).error());
    return true;
  });
  if (!done) return error(std::move(done).error());
  return ipc::Reply(Json(nullptr));
}

ipc::CommandResult fs_append_raw(ipc::Invocation& inv) {
  VELQUIN_TRY(path, header(inv, "x-path"));
  VELQUIN_TRY(body, take_body(inv));
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  VELQUIN_TRY(size, job<std::uint64_t>(inv, [&] { return append(*roots, *path, *body); }));
  return ipc::Reply(Json(*size));
}

ipc::CommandResult fs_free(ipc::Invocation& inv) {
  VELQUIN_TRY(roots, files::roots(inv.app->paths()));
  // The free space is measured on the volume of the cache root.
  VELQUIN_TRY(n, job<std::uint64_t>(inv, [&] { return free_space(roots->cache); }));
  return ipc::Reply(Json(*n));
}

}  // namespace velquin::bigfile
