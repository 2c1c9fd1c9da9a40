// Desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), spoken over GDBus.
// Whatever desktop the user runs answers it: the shell's own server, or one
// that the bus starts on demand.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velquin::platform {

// ServerAnswer: what the session bus says to a question for the service.
enum class ServerAnswer {
  answered,  // a server answered (with its information or an error of its own)
  none,      // no bus, or nobody owns the name and none could be started
  no_answer_in_time,
};

// probe_notification_server asks the service for its information and waits
// up to limit. Any thread; it blocks.
ServerAnswer probe_notification_server(std::chrono::milliseconds limit);

// What a notification may carry at most. The page's texts are cut to
// these (at a character boundary, ending in "…") before the body's markup
// is escaped, so no notification comes near the bus's message limit; no
// real notification needs more, and servers show far less.
inline constexpr std::size_t kNoticeTitleBytes = 1024;
inline constexpr std::size_t kNoticeBodyBytes = 64 * 1024;
inline constexpr std::size_t kNoticeButtonBytes = 256;
inline constexpr std::size_t kNoticeButtons = 16;  // further buttons are left out

// Notice: one notification to show. A click on its body arrives as the
// action "default"; actions adds buttons (key, label). Every text goes out
// with its NULs replaced by U+FFFD and cut to the bounds above.
struct Notice {
  std::string app_name;
  std::string desktop_entry;  // the program's desktop entry without ".desktop"; empty: none
  std::string icon;           // an icon's name in the theme or a file's path; empty: none
  std::string title;
  std::string body;  // plain text; escaped where the server reads markup
  std::vector<std::pair<std::string, std::string>> actions;
  bool silent = false;
  std::int32_t timeout_ms = -1;  // -1: the server's choice, 0: until dismissed
  std::uint32_t replaces = 0;    // the server's id of one to replace, or 0
};

// NotificationService: a session-bus connection of its own with a thread
// of its own, on which the server's signals (an action invoked, a
// notification closed) reach the callbacks given at creation. Should the
// bus drop the connection, the next call connects again; the connection
// that the rest of the program shares is never at stake.
class NotificationService {
 public:
  struct Callbacks {
    // activation_token: what the server sent just before the action (its
    // ActivationToken signal), to raise a window with; empty when none.
    std::function<void(std::uint32_t id, const std::string& action,
                       const std::string& activation_token)>
        action;
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
  };

  // create connects to the session bus and subscribes to the signals; an
  // error when there is no session bus.
  static Result<std::unique_ptr<NotificationService>> create(Callbacks callbacks);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // notify shows one notification and returns the server's id for it.
  // Blocks for the server's answer (up to 10 s): call it off the main thread.
  // An error, never the end of the program, when the bus is gone or
  // refused the message.
  Result<std::uint32_t> notify(const Notice& notice);
  // close asks the server to take it down; unknown ids are no error.
  void close(std::uint32_t id);

  struct Impl;

 private:
  explicit NotificationService(std::shared_ptr<Impl> impl);
  // Shared with the signal thread, which may outlive this object: a
  // callback may drop the last owner of the service on that very thread.
  std::shared_ptr<Impl> impl_;
};

}  // namespace velquin::platform
