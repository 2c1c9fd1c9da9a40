// Desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), spoken over GDBus.
// Whatever desktop the user runs answers it: the shell's own server, or one
// that the bus starts on demand.
#pragma once

#include <chrono>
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

// Notice: one notification to show. A click on its body arrives as the
// action "default"; actions adds buttons (key, label).
struct Notice {
  std::string app_name;
  std::string title;
  std::string body;  // plain text; escaped where the server reads markup
  std::vector<std::pair<std::string, std::string>> actions;
  bool silent = false;
  std::int32_t timeout_ms = -1;  // -1: the server's choice, 0: until dismissed
  std::uint32_t replaces = 0;    // the server's id of one to replace, or 0
};

// NotificationService: a connection to the service with a thread of its
// own, on which the server's signals (an action invoked, a notification
// closed) reach the callbacks given at creation.
class NotificationService {
 public:
  struct Callbacks {
    std::function<void(std::uint32_t id, const std::string& action)> action;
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
  Result<std::uint32_t> notify(const Notice& notice);
  // close asks the server to take it down; unknown ids are no error.
  void close(std::uint32_t id);

  struct Impl;

 private:
  explicit NotificationService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velquin::platform
