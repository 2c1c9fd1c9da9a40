// X11 window tools for window ids as xdotool prints them (decimal).
//
// request_close: what a window manager sends when the user clicks a
// window's close button (a WM_DELETE_WINDOW client message). False when
// the display cannot be opened.
//
// transient_for: the window that wid is transient for (its
// WM_TRANSIENT_FOR), as a decimal id; empty when it has none.
//
// window_states: the atom names in wid's _NET_WM_STATE, as its program set
// them ("_NET_WM_STATE_MODAL", ...).
#pragma once

#include <string>
#include <vector>

namespace velquin::test {

bool request_close(const std::string& wid);
std::string transient_for(const std::string& wid);
std::vector<std::string> window_states(const std::string& wid);

}  // namespace velquin::test
