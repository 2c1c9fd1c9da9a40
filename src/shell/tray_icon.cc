#include "shell/tray_icon.h"

#include "shell/main_window.h"
#include "shell/tray.h"

namespace velquin::shell {

Result<void> create_tray_icon(platform::WebApp& app) {
  platform::TrayOptions o;
  o.id = std::string(kTrayId);
  o.tooltip = "Velquin";
  o.icon_png = tray_icon_png();
  // The indicator's host reads the pictures from files, kept where the
  // page's files and a wipe do not reach; without such a folder the icon
  // goes without a picture.
  if (auto dir = app.paths().app_runtime_dir()) o.icon_dir = *dir;
  o.menu = build_tray_menu({}, preferred_language());
  // No click event on this platform: the host's secondary activation opens.
  o.activate_item = "open";
  o.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  auto tray = platform::create_tray(std::move(o));
  if (!tray) return error(std::move(tray).error());
  return app.state().manage<platform::Tray>(std::move(*tray));
}

void on_tray_menu_event(platform::WebApp& app, std::string_view id) {
  if (id == "open") return show_main_window(app);
  if (id == "quit") app.exit(0);
  if (auto room = tray_room_of(id)) {
    show_main_window(app);
    app.emit("tray-room", Json(std::string(*room)));
  }
}

}  // namespace velquin::shell
