#include "shell/commands.h"

#include <unistd.h>

#include <vector>

#include "ipc/managed.h"
#include "net/text.h"
#include "shell/updates.h"

namespace velquin::shell {

ipc::CommandResult update_enabled(ipc::Invocation& inv) {
  auto updates = ipc::managed<update::Updates>(inv, "updates");
  if (!updates) return error(std::move(updates).error());
  return ipc::Reply(Json((*updates)->enabled));
}

bool translocated(std::string_view exe_path) {
  return exe_path.find("/AppTranslocation/") != std::string_view::npos ||
         exe_path.starts_with("/Volumes/");
}

std::string executable_path() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size())
      return net::utf8_lossy(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

ipc::CommandResult app_location(ipc::Invocation&) {
  Json out = Json::object();
  out["translocated"] = translocated(executable_path());
  return ipc::Reply(std::move(out));
}

}  // namespace velquin::shell
