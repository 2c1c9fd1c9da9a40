#include "shell/commands.h"

#include "ipc/managed.h"
#include "shell/updates.h"

namespace velquin::shell {

ipc::CommandResult update_enabled(ipc::Invocation& inv) {
  auto updates = ipc::managed<update::Updates>(inv, "updates");
  if (!updates) return error(std::move(updates).error());
  return ipc::Reply(Json((*updates)->enabled));
}

}  // namespace velquin::shell
