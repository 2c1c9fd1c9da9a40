// What a window manager does and sees on the session's X display, for
// window ids as xdotool prints them (decimal).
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
//
// StartupMessages: the startup-notification messages that clients send to
// the root window ("new: …", "remove: ID=…"), which a launcher or window
// manager watches to tie a window to the launch that asked for it;
// collected from construction on, on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velquin::test {

bool request_close(const std::string& wid);
std::string transient_for(const std::string& wid);
std::vector<std::string> window_states(const std::string& wid);

class StartupMessages {
 public:
  StartupMessages();
  ~StartupMessages();
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  bool listening() const { return display_ != nullptr; }
  // wait_for: whether a message containing text came within limit.
  bool wait_for(const std::string& text, std::chrono::seconds limit);
  std::vector<std::string> messages();

 private:
  void run();

  void* display_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

}  // namespace velquin::test
