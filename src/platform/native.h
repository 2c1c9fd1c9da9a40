// Platform-internal access to the web-view layer for the other desktop
// parts of src/platform (tray, notifications, single instance, drag
// source). Nothing outside src/platform includes this header: code above
// the seam uses WebApp and WebWindow (platform/webview.h).
//
// Every call here is main thread only (WebApp::run_on_main gets there).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/gobject.h"
#include "platform/webview.h"

namespace velquin::platform {

// The native window and web view of the window with that label, or
// nullptr when there is none. Borrowed: valid until the window is
// destroyed; GRef<...>::ref them to keep them longer.
GtkWindow* native_window(WebApp& app, std::string_view label);
WebKitWebView* native_web_view(WebApp& app, std::string_view label);

// Launch steps (builder, before run): run first thing in run, in the order
// added, before any URI scheme, window or setup hook exists. This is where
// the application's GApplication registers: a step that finds another
// instance already running hands it the activation and ends the process
// (WebApp::exit); an error stops the start like a failed setup hook
// ("Failed to setup app: {}"). What a step creates is its to keep (a
// static or managed value), for the life of the process.
void add_launch_step(WebApp& app, std::function<Result<void>(WebApp&)> step);

// LaunchTokens: what the launcher of this process gave it for raising a
// window where the desktop guards focus: an activation token
// (XDG_ACTIVATION_TOKEN) and a startup id (DESKTOP_STARTUP_ID); empty
// when not given. Read once at create; any thread.
struct LaunchTokens {
  std::string activation_token;
  std::string startup_id;
};
const LaunchTokens& launch_tokens(WebApp& app);

// raise_run_event hands a run event to the callback given to run, as the
// loop does for RunEvent::ready. The GApplication's "activate" from a
// second launch raises RunEvent::reopen, which shows the main window.
void raise_run_event(WebApp& app, const RunEvent& event);

}  // namespace velquin::platform
