/*
 * Bridges one front-end command to CoreState::call. It fetches the managed CoreState, reads the
 * `name` text and the `args` array, and then runs the call as one blocking job on the app's
 * runtime.
 */
#include "core_module/commands.h"

#include "common/format.h"
#include "core_module/core_state.h"
#include "core_module/error_text.h"
#include "ipc/args.h"
#include "platform/runtime.h"

namespace velquin::core_module {

ipc::CommandResult psc(ipc::Invocation& inv) {
  std::shared_ptr<CoreState> managed = inv.app->state().get<CoreState>();
  if (!managed) return error(ipc::arg_error("state", inv.cmd, "CoreState is not managed"));
  ipc::Args args(inv);
  auto name = args.text("name");
  if (!name) return error(std::move(name).error());
  auto list = ipc::take_array(inv, "args");
  if (!list) return error(std::move(list).error());

  // The job owns its copies; they are released when it ends.
  auto done =
      inv.app->runtime().block_on([state = *managed, name = std::move(*name),
                                   list = std::move(*list)] { return state.call(name, list); });
  // There are two layers of failure. The outer Result is the job itself failing, worded as code 99
  // with the runtime's description. The inner Result is the operation's own error text, which is
  // passed on unchanged.
  if (!done) return error(core_error_job(done.error()));
  if (!*done) return error(std::move(*done).error());
  return ipc::Reply(std::move(**done));
}

}  // namespace velquin::core_module
