#include "net/commands.h"

#include <future>

#include "common/format.h"
#include "common/try.h"
#include "ipc/args.h"
#include "ipc/managed.h"
#include "net/request.h"
#include "net/transfer.h"
#include "platform/runtime.h"

namespace velquin::net {
namespace {

// Later: the call's one answer, given from any thread.
using Later = std::function<void(ipc::CommandResult)>;

// answer_later runs start, which either fails at once (an error before
// anything is sent) or hands `later` to a job. Through the router the
// worker is free again at once and the reply goes out from a runtime task
// when the job ends, so a waiting transfer holds no thread; a caller
// without a responder (a direct call) waits here for the answer.
ipc::CommandResult answer_later(ipc::Invocation& inv,
                                const std::function<Result<void>(Later)>& start) {
  if (!inv.respond || inv.app == nullptr) {
    std::promise<ipc::CommandResult> answer;
    auto got = answer.get_future();
    auto started = start([&answer](ipc::CommandResult r) { answer.set_value(std::move(r)); });
    if (!started) return error(std::move(started).error());
    platform::Runtime::wait_in_place([&] { got.wait(); });
    return got.get();
  }
  ipc::Responder respond = inv.defer();
  platform::Runtime& runtime = inv.app->runtime();
  Result<void> started;
  try {
    started = start([respond, &runtime](ipc::CommandResult r) {
      // Off the client's thread: a reply may be large to hand over.
      auto result = std::make_shared<ipc::CommandResult>(std::move(r));
      runtime.spawn([respond, result] { respond(std::move(*result)); });
    });
  } catch (const std::exception& e) {
    // The router can no longer answer for a fault once the reply is ours.
    started = error(format_msg("일을 마치지 못했습니다: {}", e.what()));
  }
  if (!started) respond(error(std::move(started).error()));
  return ipc::Reply(Json(nullptr));  // not sent: the reply was taken over
}

}  // namespace

ipc::CommandResult http_request(ipc::Invocation& inv) {
  VELQUIN_TRY(net, ipc::managed<Net>(inv, "net"));
  return answer_later(inv, [&](Later later) {
    return http_request_job(**net, inv,
                            [later](pelk::Bytes frame) { later(ipc::Reply(std::move(frame))); });
  });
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
  return answer_later(inv, [&](Later later) {
    return download_job(**net, inv.app->paths(), std::move(args),
                        [later](std::optional<GetResult> r) {
                          later(ipc::Reply(r ? r->to_json() : Json(nullptr)));
                        });
  });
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
  return answer_later(inv, [&](Later later) {
    return upload_job(**net, inv.app->paths(), std::move(args),
                      [later](std::optional<PutResult> r) {
                        later(ipc::Reply(r ? r->to_json() : Json(nullptr)));
                      });
  });
}

}  // namespace velquin::net
