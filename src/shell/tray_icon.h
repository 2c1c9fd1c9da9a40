// The tray icon "velquin" of the running window: its creation (the first
// step of the setup hook) and its menu events.
#pragma once

#include <string_view>

#include "common/result.h"
#include "platform/webview.h"

namespace velquin::shell {

// create_tray_icon: the icon with the menu of no rooms ("open", "quit"),
// kept in the managed state; an error ends the start.
Result<void> create_tray_icon(platform::WebApp& app);

// on_tray_menu_event: "open" shows the main window; "quit" exits with 0;
// "room:<id>" shows the main window and emits "tray-room" with the id as a
// JSON string; every other id does nothing.
void on_tray_menu_event(platform::WebApp& app, std::string_view id);

}  // namespace velquin::shell
