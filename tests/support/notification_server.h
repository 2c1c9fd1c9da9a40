// NotificationServer: a notification server of a test's own on a bus of the
// test's (a PrivateBus): it owns org.freedesktop.Notifications, keeps each
// Notify call as it arrived, announces the capabilities it is given, and
// clicks the way a server does: the ActivationToken signal first (when
// there is a token), then ActionInvoked. It answers on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquin::test {

class NotificationServer {
 public:
  struct Received {
    std::uint32_t id = 0;  // the one the server gave it
    std::string app_name;
    std::uint32_t replaces = 0;
    std::string icon, title, body;
    std::vector<std::string> actions;          // key, label, key, label…
    std::map<std::string, std::string> hints;  // texts as they are, others printed
    std::int32_t timeout = 0;

    // key_of: the key of the action labelled label, or nothing.
    std::optional<std::string> key_of(const std::string& label) const;
  };

  NotificationServer(const std::string& bus_address, std::vector<std::string> capabilities);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // owned: whether it got the name.
  bool owned() const { return owned_; }

  // wait_received: the n-th Notify call (from 1), waiting up to limit.
  std::optional<Received> wait_received(std::size_t n,
                                        std::chrono::seconds limit = std::chrono::seconds(30));

  // click: the action key of notification id invoked, after the token
  // (none when empty). False when the signals could not be sent.
  bool click(std::uint32_t id, const std::string& key, const std::string& token = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  bool owned_ = false;
};

}  // namespace velquin::test
