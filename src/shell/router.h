// The command router: the one entry point through which the front end (and
// velquin-invoke) reaches the program's commands. It matches the name
// exactly, runs the few small commands inline and every other one as a
// detached task on the runtime's workers, and keeps no state.
#pragma once

#include <span>
#include <string_view>

#include "ipc/invocation.h"

namespace velquin::shell {

enum class Mode { sync, async };

struct Command {
  std::string_view name;
  Mode mode;
  ipc::CommandFn fn;
};

// commands: the table, one row per command.
std::span<const Command> commands();

// find_command: the row of that exact name, or nullptr.
const Command* find_command(std::string_view name);

// invoke_handler takes the invocation when its name is a command (true):
// one reply will be sent through inv.respond. False: nothing was sent and
// the caller answers "Command {} not found".
bool invoke_handler(ipc::Invocation&& inv);

}  // namespace velquin::shell
