#include "shell/setup_hook.h"

#include "download/drag.h"
#include "platform/autostart.h"
#include "platform/notification_plugin.h"
#include "platform/restart.h"
#include "shell/main_window.h"
#include "shell/notify_auth.h"
#include "shell/process.h"
#include "shell/start_at_login.h"
#include "shell/tray_icon.h"

namespace velquin::shell {

bool starts_hidden(std::span<const std::string> args) {
  for (const std::string& a : args)
    if (a == "--hidden") return true;
  return false;
}

Result<void> setup_hook(platform::WebApp& app) {
  // 1. The tray icon and its menu.
  if (auto r = create_tray_icon(app); !r) return r;

  // 2. The main window.
  if (!starts_hidden(launch_args())) show_main_window(app);

  // 3. Start at login.
  if (auto autostart = app.state().get<platform::Autostart>())
    settle_start_at_login(*autostart, app.paths().app_data_dir(), platform::executable_path());

  // 4. Drag-out copies that an earlier run left behind; errors are ignored.
  download::remove_drag_area(app.paths());

  // 5. Freedesktop notification servers show notifications while the
  // window is in front as well: there is no delegate to put in place.

  // 6. The permission thread.
  notify_auth::ask_on_start();

  // 7. A click on a notification brings the window forward, with the
  // server's token for it.
  if (auto plugin = app.state().get<platform::NotificationPlugin>())
    plugin->add_action_listener(notify_auth::on_notification_tap(
        [&app](const std::string& token) { show_main_window(app, token); }));
  return {};
}

}  // namespace velquin::shell
