// The main window's lifecycle. The one window, "main", never closes for
// good: a close request hides it and the process stays behind its tray
// icon. Whatever brings the program back to the user ends in
// show_main_window: the start without "--hidden", the tray menu, a click on
// a notification, and a second launch of the program.
#pragma once

#include <string_view>

#include "platform/webview.h"

namespace velquin::shell {

// The program's one window.
inline constexpr std::string_view kMainWindow = "main";

// show_main_window: un-minimise, show and focus "main", each request sent
// whatever the window's state; nothing when there is no such window. Any
// thread: the requests run on the main thread. activation_token, when the
// request comes from a click elsewhere (a notification, a second launch),
// goes to the window first, so the desktop lets it come forward.
void show_main_window(platform::WebApp& app, std::string_view activation_token = {});

// on_main_close (window-event handler): a close request on "main" is
// cancelled and the window hidden; other windows and events are left alone.
void on_main_close(platform::WebWindow& window, platform::WindowEvent& event);

// on_run_event (run-event callback): a re-open (a second launch) shows the
// main window, with the token that came with it; every other run event is
// ignored.
void on_run_event(platform::WebApp& app, const platform::RunEvent& event);

}  // namespace velquin::shell
