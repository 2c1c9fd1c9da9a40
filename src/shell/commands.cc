/*
 * Tells the front end whether the running executable sits under a translocation folder or a
 * mounted volume, by a substring and a prefix test on its path.
 */
#include "shell/commands.h"

#include <unistd.h>

#include <vector>

#include "net/text.h"
#include "platform/restart.h"

namespace velquin::shell {

bool translocated(std::string_view exe_path) {
  return exe_path.find("/AppTranslocation/") != std::string_view::npos ||
         exe_path.starts_with("/Volumes/");
}

ipc::CommandResult app_location(ipc::Invocation&) {
  Json out = Json::object();
  // An unknown path is no location rule's match.
  auto exe = platform::executable_path();
  out["translocated"] = exe && translocated(net::utf8_lossy(*exe));
  return ipc::Reply(std::move(out));
}

}  // namespace velquin::shell
