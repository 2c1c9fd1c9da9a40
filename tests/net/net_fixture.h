// Shared pieces of the transfer tests: an application handle with the
// managed Net, a channel that records progress messages, the reply frame
// taken apart, and an environment without proxies so that every request
// goes straight to 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "files/test_app.h"
#include "net/commands.h"
#include "net/http_server.h"
#include "net/net.h"

namespace velquin::test {

// Proxies from the environment would take loopback requests elsewhere.
inline const bool kNoProxy = [] {
  for (const char* v :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  ::setenv("no_proxy", "127.0.0.1", 1);
  return true;
}();

class RecordingChannel : public ipc::Channel {
 public:
  void send(const Json& message) override {
    std::lock_guard l(mu_);
    messages_.push_back(message.dump());
  }
  std::vector<std::string> messages() const {
    std::lock_guard l(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
};

struct Frame {
  Json head;
  std::string head_text;
  std::string body;
};

// frame_of: the reply frame of http_request taken apart.
inline Frame frame_of(const pelk::Bytes& bytes) {
  Frame f;
  if (bytes.size() < 4) return f;
  std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                    (std::uint32_t{bytes[2]} << 8) | bytes[3];
  f.head_text.assign(bytes.begin() + 4, bytes.begin() + 4 + n);
  f.head = Json::parse(f.head_text);
  f.body.assign(bytes.begin() + 4 + n, bytes.end());
  return f;
}

class NetTest : public ::testing::Test {
 protected:
  explicit NetTest(std::chrono::milliseconds stall = std::chrono::seconds(2)) {
    auto n = net::Net::with_stall(stall);
    EXPECT_TRUE(n);
    net_ = *n;
    EXPECT_TRUE(app_.state().manage(net_));
  }

  // request runs http_request with these headers and body.
  ipc::CommandResult request(ipc::Headers headers,
                             std::variant<Json, pelk::Bytes> body = pelk::Bytes{}) {
    return app_.call_raw(net::http_request, "http_request", std::move(body), std::move(headers));
  }
  Frame request_frame(ipc::Headers headers, std::variant<Json, pelk::Bytes> body = pelk::Bytes{}) {
    auto r = request(std::move(headers), std::move(body));
    EXPECT_TRUE(r) << error_of(r);
    return frame_of(bytes_of(r));
  }

  // call runs a JSON command with the channel as its onProgress.
  ipc::CommandResult call(ipc::CommandFn fn, const char* cmd, Json args,
                          std::shared_ptr<RecordingChannel> channel = nullptr) {
    if (!channel) channel = std::make_shared<RecordingChannel>();
    ipc::Invocation inv;
    inv.cmd = cmd;
    inv.payload = std::move(args);
    inv.app = &app_;
    inv.open_channel = [channel](std::string_view, const Json&) { return channel; };
    return fn(inv);
  }

  TestApp app_;
  std::shared_ptr<net::Net> net_;
};

}  // namespace velquin::test
