/*
 * Queries and drives windows on the X display as a window manager would, each call opening its own
 * connection. DisplayRef wraps one such connection and installs an error handler that ignores
 * errors, so asking about a vanished window gives an empty answer instead of ending the process.
 * StartupMessages keeps a connection of its own, which a background thread reads; it collects
 * startup-notification messages under a mutex and wakes waiters through a condition variable.
 */
#include "support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>

namespace velquin::test {
namespace {

// Returning without exiting replaces Xlib's default handler, which ends the process on a protocol
// error.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// DisplayRef: the default display, closed again at the end of the scope.
// A window that went away meanwhile is no fatal error: a query about it
// finds nothing.
struct DisplayRef {
  // Members initialize in declaration order, so the display opens before the handler is installed;
  // the handler is process-wide.
  Display* d = XOpenDisplay(nullptr);
  XErrorHandler previous = XSetErrorHandler(&ignore_error);
  DisplayRef() = default;
  DisplayRef(const DisplayRef&) = delete;
  DisplayRef& operator=(const DisplayRef&) = delete;
  ~DisplayRef() {
    if (d != nullptr) {
      // Syncing first makes errors from requests still in flight arrive while the ignoring handler
      // is installed.
      XSync(d, False);
      XCloseDisplay(d);
    }
    XSetErrorHandler(previous);
  }
};

Window window_of(const std::string& wid) {
  // Ids are parsed as decimal; text that is not a number gives window 0.
  return std::strtoul(wid.c_str(), nullptr, 10);
}

}  // namespace

bool request_close(const std::string& wid) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const Window w = std::strtoul(wid.c_str(), nullptr, 10);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window.
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::string transient_for(const std::string& wid) {
  DisplayRef x;
  if (x.d == nullptr) return {};
  Window owner = 0;
  // A missing hint and an owner of 0 both mean the window is transient for nothing.
  if (!XGetTransientForHint(x.d, window_of(wid), &owner) || owner == 0) return {};
  return std::to_string(owner);
}

std::vector<std::string> window_states(const std::string& wid) {
  std::vector<std::string> names;
  DisplayRef x;
  if (x.d == nullptr) return names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 64 atoms are read; a missing property comes
  // back with type None and yields no names.
  if (XGetWindowProperty(x.d, window_of(wid), XInternAtom(x.d, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data) != Success)
    return names;
  if (type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (char* name = XGetAtomName(x.d, atoms[i])) {
        names.emplace_back(name);
        XFree(name);
      }
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

StartupMessages::StartupMessages() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  // The messages go to the root window for every client that listens for
  // property changes there.
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  // The sync makes the selection take effect before the constructor returns, so messages sent
  // after construction are caught; display_ is set before the thread starts because run reads it.
  XSync(d, False);
  display_ = d;
  thread_ = std::thread([this] { run(); });
}

StartupMessages::~StartupMessages() {
  // The thread sees the flag within one 100 ms poll, so join returns soon; the display closes only
  // after the thread has stopped using it.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void StartupMessages::run() {
  auto* d = static_cast<Display*>(display_);
  const Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
  // A message comes in pieces of 20 bytes: the first under its own type,
  // the last one shorter (ending in a NUL).
  std::string message;
  while (!stop_) {
    if (XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      // Waiting on the connection's descriptor with a timeout makes the loop check stop_ at least
      // every 100 ms.
      poll(&p, 1, 100);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != ClientMessage || e.xclient.format != 8) continue;
    if (e.xclient.message_type == begin)
      message.clear();
    else if (e.xclient.message_type != more)
      continue;
    // A piece with fewer than 20 non-NUL bytes ends the message: a 45-byte message arrives as 20,
    // 20 and 5 bytes, and a 40-byte one as 20, 20 and an all-NUL piece with n = 0.
    const std::size_t n = strnlen(e.xclient.data.b, sizeof e.xclient.data.b);
    message.append(e.xclient.data.b, n);
    if (n < sizeof e.xclient.data.b) {
      std::lock_guard l(mu_);
      messages_.push_back(std::move(message));
      message.clear();
      cv_.notify_all();
    }
  }
}

bool StartupMessages::wait_for(const std::string& text, std::chrono::seconds limit) {
  std::unique_lock l(mu_);
  // The predicate scans every message collected so far, so a message that came before the call
  // counts and the wait returns at once.
  return cv_.wait_for(l, limit, [&] {
    for (const std::string& m : messages_)
      if (m.find(text) != std::string::npos) return true;
    return false;
  });
}

std::vector<std::string> StartupMessages::messages() {
  std::lock_guard l(mu_);
  // Returns a copy, so callers can read it while the thread keeps appending.
  return messages_;
}

}  // namespace velquin::test
