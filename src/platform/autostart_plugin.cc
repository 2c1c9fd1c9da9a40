/*
 * Maps the command name to an operation, hands the invocation to the runtime's workers, and
 * answers it there with null, a boolean, or the error the Autostart call returned.
 */
#include "platform/autostart.h"
#include "platform/runtime.h"

namespace velquin::platform {

bool autostart_command(std::shared_ptr<Autostart> autostart, std::string_view command,
                       ipc::Invocation&& inv) {
  enum class Op { enable, disable, is_enabled } op;
  if (command == "enable")
    op = Op::enable;
  else if (command == "disable")
    op = Op::disable;
  else if (command == "is_enabled")
    op = Op::is_enabled;
  else
    return false;
  // The runtime is reached through inv.app, so without it the call is reported as not taken.
  if (inv.app == nullptr) return false;
  // Moved into a shared_ptr so the copyable task can carry the invocation.
  auto owned = std::make_shared<ipc::Invocation>(std::move(inv));
  owned->app->runtime().spawn([autostart = std::move(autostart), owned, op] {
    ipc::CommandResult reply = ipc::Reply(Json(nullptr));
    if (op == Op::is_enabled) {
      auto on = autostart->is_enabled();
      reply = on ? ipc::CommandResult(ipc::Reply(Json(*on))) : error(std::move(on).error());
    } else {
      auto r = op == Op::enable ? autostart->enable() : autostart->disable();
      if (!r) reply = error(std::move(r).error());
    }
    owned->respond(std::move(reply));
  });
  return true;
}

}  // namespace velquin::platform
