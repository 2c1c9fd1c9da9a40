// notify_auth: may the program show desktop notifications? On Linux the
// answer is whether a notification server answers on the session bus:
// there is no per-program authorisation to read and nothing to ask the
// user, so `ask` changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ipc/invocation.h"
#include "platform/notification_plugin.h"
#include "platform/notifications.h"

namespace velquin::shell::notify_auth {

enum class NotifyPermission : std::uint8_t { granted = 0, denied = 1, unknown = 2 };

// name: "granted", "denied" or "unknown".
std::string_view name(NotifyPermission p);

// from_answer: granted when a server answered, denied when none is there,
// unknown when the bus gave no answer in time.
NotifyPermission from_answer(platform::ServerAnswer a);

// permission asks the bus (up to 5 s); it blocks, so never on the main
// thread. Never fails.
NotifyPermission permission(bool ask);

// ask_on_start starts a detached thread that runs permission(true) and
// writes "[notify] 알림 허락: <name>" to standard error.
void ask_on_start();

// notify_permission (async command): `ask` boolean; replies the name.
ipc::CommandResult notify_permission(ipc::Invocation& inv);

// notification_icon: the program's icon on its notifications. The icon
// installed with the executable (<prefix>/share/icons/hicolor/scalable/apps/
// <bundle id>.svg beside <prefix>/bin) as a path when it is there, so a
// server finds it wherever the program is installed; else its name in the
// icon theme, found where the program is installed system- or user-wide.
std::string notification_icon(const std::filesystem::path& executable, std::string_view bundle_id);

// on_notification_tap: the action listener that calls show_window, with
// the click's activation token, when a notification's body was clicked
// (the action "tap", exactly).
platform::NotificationPlugin::ActionListener on_notification_tap(
    std::function<void(const std::string& activation_token)> show_window);

}  // namespace velquin::shell::notify_auth
