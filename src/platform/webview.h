// The web-view layer: a small application framework over WebKitGTK 4.1 and
// GTK 3. It owns the main thread's event loop, the windows with their web
// views, the app-local origin, the command bridge and the managed state.
// Only this layer's sources include GTK, WebKit or libsoup headers.
//
// Its parts, one file each (with the header where there is one):
//   app        WebApp: builder, event loop, managed state, run_on_main
//   window     windows, their events and requests
//   schemes    custom URI schemes: requests, bodies read off the loop, answers
//   bridge     the "ipc" scheme: payloads, replies, dispatch to plugins and
//              the invoke handler; bridge_script.cc is the page's side
//   local_origin  the app scheme
//   events, plugins  the "event" and "window" plugins and the plugin table
//   gobject    the owner types of GObject and GLib pointers
//   native     platform-internal: a window's GtkWindow/WebKitWebView and the
//              launch steps (single instance), for the other desktop parts
// Which calls are main thread only and which any thread: app.h, window.h.
//
// Schemes and the page-side interface (the one place they are described):
//
// - "velquin://localhost/<path>": the app-local origin. Every request is
//   answered by the LocalHandler (the embedded front end); pages carry
//   their "Content-Security-Policy" header. Registered as secure.
// - "ipc://localhost/<percent-encoded command key>": the command bridge.
//   The page POSTs one call per request: a JSON payload ("Content-Type:
//   application/json") or raw bytes ("application/octet-stream") with its
//   parameters in request headers ("x-path", ...). The reply is 200 with
//   a JSON value or raw bytes, or a non-2xx status with a JSON text: the
//   error. Registered as secure and CORS-enabled (a cross-origin fetch
//   carries a Uint8Array body as bytes, unlike postMessage). The script
//   names each call ("x-velquin-call": a random prefix per page load and a
//   count) and gives the body's size
//   ("x-velquin-length": WebKit sends no Content-Length), so the body is
//   read into a buffer sized once; a JSON reply of 1 MiB or more comes as
//   the argument of settle(call, json) in the page, and the response only
//   says so (type "application/x-velquin-settled-in-page"): WebKit reads
//   scheme responses in 8 KiB steps, several times slower.
// - A script injected at document start in the top frame defines the
//   read-only object window.__VELQUIN_IPC__:
//     invoke(key, payload = {}, {headers}) -> Promise of the reply
//         (a JSON value, or a Uint8Array for raw replies); rejects with
//         the error value (a text);
//     new Channel(onmessage): a per-call channel; passed as an argument
//         (it serialises as "__CHANNEL__:<id>"), its messages arrive in
//         onmessage; close() forgets it;
//     listen(event, handler) -> Promise of an unlisten function; the
//         handler gets {event, id, payload};
//     emit(event, payload), emitTo(target label, event, payload).
//   Channel messages and events reach the page by script evaluation on
//   the main thread.
//
// Every call passes the access check (window label, web-view label, page
// origin) before dispatch: refused calls never reach a handler. Keys
// "plugin:<name>|<command>" go to the plugin of that name ("plugin {} not
// found" when none), other keys to the invoke handler ("Command {} not
// found" when it declines). The layer's own plugins are "window" (show,
// hide, set_focus, unminimize, is_focused, is_visible,
// request_user_attention on the calling window) and "event" (listen,
// unlisten, emit, emit_to).
//
// Further schemes (register_uri_scheme) and document-start scripts
// (add_document_start_script) are added before run; a loopback media server
// and its URL-mapping script fit there.
#pragma once

#include "platform/app.h"     // IWYU pragma: export
#include "platform/bridge.h"  // IWYU pragma: export
#include "platform/scheme.h"  // IWYU pragma: export
#include "platform/window.h"  // IWYU pragma: export
