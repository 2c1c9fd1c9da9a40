// The process's shared session-bus connection: the one that GApplication,
// the tray indicator and the Secret Service client all use.
#pragma once

namespace velquin::platform {

// keep_running_without_session_bus: connects the shared connection when
// there is a session bus, keeps it for the life of the process, and stops
// it from ending the process when the bus drops it (a message over the
// bus's limit, the bus going away). What was on it stops working; calls on
// it fail with an error from then on. Called early at start-up, before
// anything else connects; later calls do nothing. Any thread.
void keep_running_without_session_bus();

}  // namespace velquin::platform
