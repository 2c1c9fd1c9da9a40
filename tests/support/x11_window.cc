#include "support/x11_window.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace velquin::test {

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

}  // namespace velquin::test
