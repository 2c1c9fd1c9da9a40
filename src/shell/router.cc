#include "shell/router.h"

#include <exception>
#include <memory>
#include <vector>

#include "common/format.h"
#include "platform/runtime.h"

// Command bodies, one header per module.

namespace velquin::shell {
namespace {

// The table. A command is added here and to the access-control tables
// together.
const std::vector<Command> kCommands = {
};

void run(const Command& c, ipc::Invocation& inv) {
  ipc::CommandResult r = error(std::string());
  try {
    r = c.fn(inv);
  } catch (const std::exception& e) {
    // A body abandoned by a fault still answers, so the page's promise settles.
    r = error(format_msg("일을 마치지 못했습니다: {}", e.what()));
  }
  inv.respond(std::move(r));
}

}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

const Command* find_command(std::string_view name) {
  for (const Command& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

bool invoke_handler(ipc::Invocation&& inv) {
  const Command* c = find_command(inv.cmd);
  if (c == nullptr) return false;
  if (c->mode == Mode::sync) {
    run(*c, inv);
    return true;
  }
  auto owned = std::make_shared<ipc::Invocation>(std::move(inv));
  owned->app->runtime().spawn([c, owned] { run(*c, *owned); });
  return true;
}

}  // namespace velquin::shell
