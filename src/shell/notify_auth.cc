/*
 * Reports whether desktop notifications can be shown by probing the notification server with a
 * 5-second limit and mapping its answer to a three-valued permission, printed by name. The probe
 * blocks, so it runs on a detached thread at start and inside the runtime's block_on for the
 * command. The file also picks the notification icon's path and builds the listener that reacts to
 * a click on a notification.
 */
#include "shell/notify_auth.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ipc/args.h"
#include "platform/runtime.h"

namespace velquin::shell::notify_auth {
namespace {
// The settings question's time limit.
constexpr std::chrono::seconds kQueryLimit{5};
}  // namespace

std::string_view name(NotifyPermission p) {
  switch (p) {
    case NotifyPermission::granted:
      return "granted";
    case NotifyPermission::denied:
      return "denied";
    case NotifyPermission::unknown:
      break;
  }
  // A value outside the three enumerators also falls through to "unknown".
  return "unknown";
}

NotifyPermission from_answer(platform::ServerAnswer a) {
  switch (a) {
    case platform::ServerAnswer::answered:
      return NotifyPermission::granted;
    case platform::ServerAnswer::none:
      return NotifyPermission::denied;
    case platform::ServerAnswer::no_answer_in_time:
      break;
  }
  return NotifyPermission::unknown;
}

// The ask flag is unused; every call probes in the same way.
NotifyPermission permission(bool /*ask*/) {
  return from_answer(platform::probe_notification_server(kQueryLimit));
}

void ask_on_start() {
  std::thread([] {
    const std::string_view n = name(permission(true));
    // %.* with the size prints the view without relying on a terminating null.
    std::fprintf(stderr, "[notify] 알림 허락: %.*s\n", static_cast<int>(n.size()), n.data());
  }).detach();
}

ipc::CommandResult notify_permission(ipc::Invocation& inv) {
  auto ask = ipc::Args(inv).boolean("ask");
  if (!ask) return error(std::move(ask).error());
  const bool a = *ask;
  auto job = inv.app->runtime().block_on([a] { return std::string(name(permission(a))); });
  // If block_on gives no value, the reply is still a name, "unknown", not an error.
  return ipc::Reply(Json(job ? *job : std::string(name(NotifyPermission::unknown))));
}

std::string notification_icon(const std::filesystem::path& executable, std::string_view bundle_id) {
  const std::string name(bundle_id);
  // Example: /usr/bin/velquin has the parent "bin", giving
  // /usr/share/icons/hicolor/scalable/apps/<id>.svg; a relative path, or one outside a bin folder,
  // returns the bare name.
  if (!executable.is_absolute() || executable.parent_path().filename() != "bin") return name;
  const std::filesystem::path icon = executable.parent_path().parent_path() /
                                     "share/icons/hicolor/scalable/apps" / (name + ".svg");
  std::error_code ec;
  return std::filesystem::is_regular_file(icon, ec) ? icon.string() : name;
}

platform::NotificationPlugin::ActionListener on_notification_tap(
    std::function<void(const std::string& activation_token)> show_window) {
  return
      [show_window = std::move(show_window)](const platform::NotificationPlugin::ActionEvent& e) {
        if (e.action_id == "tap") show_window(e.activation_token);
      };
}

}  // namespace velquin::shell::notify_auth
