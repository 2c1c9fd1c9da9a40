// The setup hook: run once on the main thread when the event loop is
// ready, after the window "main" was created hidden. It puts the desktop
// presence in place, always in this order: 1. the tray icon and its menu;
// 2. the main window, unless started with "--hidden"; 3. start-at-login
// housekeeping; 4. drag-out copies of an earlier run; 5. (notifications
// in front of the window: nothing to do here); 6. the notification
// permission thread; 7. the listener that shows the window on a click on
// a notification. Only step 1 can fail, and its error ends the start.
#pragma once

#include <span>
#include <string>

#include "common/result.h"
#include "platform/webview.h"

namespace velquin::shell {

// starts_hidden: an argument equals "--hidden" exactly.
bool starts_hidden(std::span<const std::string> args);

Result<void> setup_hook(platform::WebApp& app);

}  // namespace velquin::shell
