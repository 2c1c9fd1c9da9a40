// The notification plugin driven as the page drives it: its commands with
// their replies, the messages that a page's listener receives, and the
// events of the program's own action listeners.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notification_plugin.h"

namespace velquin::test {

using namespace std::chrono_literals;

// Log: values in the order they came, waited for from the test's thread.
template <class T>
class Log {
 public:
  void add(T v) {
    std::lock_guard l(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // wait: the n-th value (from 1), or nothing after the limit.
  std::optional<T> wait(std::size_t n, std::chrono::seconds limit = 30s) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, limit, [&] { return items_.size() >= n; })) return std::nullopt;
    return items_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// RecordingChannel: a page's channel; its messages are logged.
class RecordingChannel final : public ipc::Channel {
 public:
  void send(const Json& message) override { messages.add(message); }
  Log<Json> messages;
};

// call: one command and its reply; nothing when the plugin has no such command.
inline std::optional<ipc::CommandResult> call(platform::NotificationPlugin& plugin, ipc::App& app,
                                              const std::string& cmd, Json args,
                                              std::shared_ptr<ipc::Channel> channel = nullptr) {
  auto done = std::make_shared<std::promise<ipc::CommandResult>>();
  auto result = done->get_future();
  ipc::Invocation inv;
  inv.cmd = "plugin:notification|" + cmd;
  inv.payload = std::move(args);
  inv.app = &app;
  inv.open_channel = [channel](std::string_view, const Json&) { return channel; };
  inv.respond = [done](ipc::CommandResult r) { done->set_value(std::move(r)); };
  if (!plugin.handle(cmd, std::move(inv))) return std::nullopt;
  if (result.wait_for(60s) != std::future_status::ready)
    return ipc::CommandResult(error(std::string("no reply")));
  return result.get();
}

// reply: the JSON reply, or "error: …" / "no such command".
inline Json reply(const std::optional<ipc::CommandResult>& r) {
  if (!r) return "no such command";
  if (!*r) return "error: " + r->error();
  return std::get<Json>(**r);
}

}  // namespace velquin::test
