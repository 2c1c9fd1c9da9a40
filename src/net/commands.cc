#include "net/commands.h"

#include "common/try.h"
#include "ipc/args.h"
#include "ipc/managed.h"
#include "net/request.h"
#include "net/transfer.h"

namespace velquin::net {

ipc::CommandResult http_request(ipc::Invocation& inv) {
  VELQUIN_TRY(net, ipc::managed<Net>(inv, "net"));
  VELQUIN_TRY(frame, http_request_job(**net, inv));
  return ipc::Reply(std::move(*frame));
}

ipc::CommandResult http_cancel(ipc::Invocation& inv) {
  ipc::Args a(inv);
  VELQUIN_TRY(net, ipc::managed<Net>(inv, "net"));
  VELQUIN_TRY(id, a.text("id"));
  (*net)->cancel(*id);
  return ipc::Reply(Json(nullptr));
}

ipc::CommandResult http_get_file(ipc::Invocation& inv) {
  ipc::Args a(inv);
  VELQUIN_TRY(net, ipc::managed<Net>(inv, "net"));
  VELQUIN_TRY(id, a.text("id"));
  VELQUIN_TRY(url, a.text("url"));
  VELQUIN_TRY(path, a.text("path"));
  VELQUIN_TRY(headers, a.opt_text_map("headers"));
  VELQUIN_TRY(from, a.opt_u64("from"));
  VELQUIN_TRY(channel, a.channel("onProgress"));
  GetArgs args{
      std::move(*id), std::move(*url),    std::move(*path), headers->value_or(HeaderList{}),
      *from,          std::move(*channel)};
  VELQUIN_TRY(result, download_job(**net, inv.app->paths(), std::move(args)));
  return ipc::Reply(*result ? (*result)->to_json() : Json(nullptr));
}

ipc::CommandResult http_put_file(ipc::Invocation& inv) {
  ipc::Args a(inv);
  VELQUIN_TRY(net, ipc::managed<Net>(inv, "net"));
  VELQUIN_TRY(id, a.text("id"));
  VELQUIN_TRY(url, a.text("url"));
  VELQUIN_TRY(path, a.text("path"));
  VELQUIN_TRY(method, a.opt_text("method"));
  VELQUIN_TRY(headers, a.opt_text_map("headers"));
  VELQUIN_TRY(region, a.opt_region("region"));
  VELQUIN_TRY(channel, a.channel("onProgress"));
  PutArgs args{std::move(*id),
               std::move(*url),
               std::move(*path),
               std::move(*method),
               headers->value_or(HeaderList{}),
               *region,
               std::move(*channel)};
  VELQUIN_TRY(result, upload_job(**net, inv.app->paths(), std::move(args)));
  return ipc::Reply(*result ? (*result)->to_json() : Json(nullptr));
}

}  // namespace velquin::net
