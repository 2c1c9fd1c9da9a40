// request_close: what a window manager sends when the user clicks a
// window's close button (a WM_DELETE_WINDOW client message), for a window
// id as xdotool prints it. False when the display cannot be opened.
#pragma once

#include <string>

namespace velquin::test {

bool request_close(const std::string& wid);

}  // namespace velquin::test
