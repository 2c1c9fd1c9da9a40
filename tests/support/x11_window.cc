#include "support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace velquin::test {
namespace {

int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// DisplayRef: the default display, closed again at the end of the scope.
// A window that went away meanwhile is no fatal error: a query about it
// finds nothing.
struct DisplayRef {
  Display* d = XOpenDisplay(nullptr);
  XErrorHandler previous = XSetErrorHandler(&ignore_error);
  DisplayRef() = default;
  DisplayRef(const DisplayRef&) = delete;
  DisplayRef& operator=(const DisplayRef&) = delete;
  ~DisplayRef() {
    if (d != nullptr) {
      XSync(d, False);
      XCloseDisplay(d);
    }
    XSetErrorHandler(previous);
  }
};

Window window_of(const std::string& wid) {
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
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::string transient_for(const std::string& wid) {
  DisplayRef x;
  if (x.d == nullptr) return {};
  Window owner = 0;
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

}  // namespace velquin::test
