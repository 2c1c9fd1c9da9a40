#include "stream/commands.h"

#include <fcntl.h>

#include "common/format.h"
#include "files/roots.h"
#include "ipc/args.h"
#include "ipc/managed.h"
#include "platform/runtime.h"
#include "stream/streams.h"

namespace velquin::stream {

ipc::CommandResult stream_open(ipc::Invocation& inv) {
  ipc::Args args(inv);
  auto streams = ipc::managed<Streams>(inv, "streams");
  if (!streams) return error(std::move(streams).error());
  auto handle = args.text("handle");
  if (!handle) return error(std::move(handle).error());
  auto sealed = args.text("sealed");
  if (!sealed) return error(std::move(sealed).error());
  auto total = args.u64("total");
  if (!total) return error(std::move(total).error());

  auto roots = files::roots(inv.app->paths());
  if (!roots) return error(std::move(roots).error());
  auto target = roots->resolve_child(*sealed);
  if (!target) return error(std::move(target).error());

  // stream_open_job: the file work on the blocking pool. The sealed file is
  // opened through the roots' handles and held by the stream from then on.
  // A job that did not complete answers with the runtime's own description.
  auto opened = inv.app->runtime().block_on([table = *streams, handle = std::move(*handle),
                                             roots = *roots, vpath = std::move(*sealed),
                                             total = *total]() -> Result<std::string> {
    auto file = roots.open(vpath, O_RDONLY, files::Folders::existing,
                           [](std::string_view, std::error_code ec) {
                             return format_msg("봉한 영상이 없습니다: {}", ec.message());
                           });
    if (!file) return error(std::move(file).error());
    return table->open(handle, std::move(*file), total);
  });
  if (!opened) return error(std::move(opened).error());
  if (!*opened) return error(std::move(*opened).error());
  return ipc::Reply(Json(stream_url(**opened)));
}

ipc::CommandResult stream_close(ipc::Invocation& inv) {
  ipc::Args args(inv);
  auto streams = ipc::managed<Streams>(inv, "streams");
  if (!streams) return error(std::move(streams).error());
  auto token = args.text("token");
  if (!token) return error(std::move(token).error());
  (*streams)->close(*token);
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::stream
