// The command router: the one entry point through which the front end (and
// velquin-invoke) reaches the program's commands. It matches the name
// exactly, runs the few small commands inline and every other one as a
// detached task on the runtime's workers, and keeps no state.
//
// The table is also the commands' reference: each row names the module
// that holds the body (src/<module>), the arguments in the order the body
// decodes them, the headers of a raw request and the reply on success.
// velquin-invoke --help prints it, and a test holds the arguments to what
// each body actually decodes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/invocation.h"

namespace velquin::shell {

enum class Mode { sync, async };

// Kind: what an argument is and where it comes from.
enum class Kind {
  app,     // the application handle; never fails
  window,  // the calling window; fails when the caller has none (headless)
  tray,    // the tray icon, which only the window's start-up makes; fails headless
  state,   // managed state, looked up by type; the key only names it
  raw,     // the raw request: a byte body and request headers
  // Keyed values, members of the JSON payload:
  text,
  boolean,
  u64,
  opt_u32,
  opt_u64,
  opt_text,
  opt_text_map,  // an object of texts
  opt_region,    // {"offset", "len"} or [offset, len]
  array,         // any JSON array
  rooms,         // an array of {"id", "label"}
  channel,       // a channel id; progress messages come back on it
};

// keyed: whether the argument is a member of the JSON payload.
bool keyed(Kind kind);

struct Param {
  std::string_view key;
  Kind kind;
};

struct Command {
  std::string_view name;
  Mode mode;
  ipc::CommandFn fn;
  std::string_view module;                // the folder under src/ that holds the body
  std::vector<Param> params;              // in decoding order
  std::vector<std::string_view> headers;  // request headers of a raw request
  std::string_view reply;                 // the reply on success
};

// commands: the table, one row per command.
std::span<const Command> commands();

// find_command: the row of that exact name, or nullptr.
const Command* find_command(std::string_view name);

// command_reference: the table as text, one block per command, for people
// (velquin-invoke --help).
std::string command_reference();

// invoke_handler takes the invocation when its name is a command (true):
// one reply will be sent through inv.respond. False: nothing was sent and
// the caller answers "Command {} not found".
bool invoke_handler(ipc::Invocation&& inv);

}  // namespace velquin::shell
