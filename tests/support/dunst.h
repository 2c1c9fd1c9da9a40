// The session's notification server in the tests is dunst, started by the
// bus on the first question. These drive it over D-Bus as its own control
// tool does: how many notifications are on screen, and the default action
// of one of them (what a click on its body does).
#pragma once

#include <chrono>

namespace velquin::test {

// dunst_displayed: the notifications on screen, or -1 when dunst does not answer.
int dunst_displayed();

// wait_dunst_displayed: waits up to limit until at least n are on screen.
bool wait_dunst_displayed(int n, std::chrono::seconds limit);

// dunst_default_action: invokes the default action of the notification at
// that position (0: the newest); false when dunst did not take the call.
bool dunst_default_action(unsigned position);

// dunst_close_all: takes every notification off the screen.
void dunst_close_all();

}  // namespace velquin::test
