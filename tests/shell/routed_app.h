// RoutedApp: a headless application over a fresh temporary home (HOME and
// the XDG data and cache folders), with the managed state the runner sets
// up, for calling commands through the router as the runner does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/headless_app.h"
#include "shell/router.h"
#include "vault/memory_store.h"

namespace velquin::test {

class RoutedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velquin-routed-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    app_ = std::make_unique<shell::HeadlessApp>();
    ASSERT_TRUE(shell::manage_state(app_->state(), std::make_shared<vault::MemoryStore>()));
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::remove_all(home_);
  }

  // route hands one invocation to the router: its reply to come, or
  // nothing when the router declined it.
  std::optional<std::future<ipc::CommandResult>> route(std::string cmd,
                                                       std::variant<Json, pelk::Bytes> payload) {
    auto done = std::make_shared<std::promise<ipc::CommandResult>>();
    auto result = done->get_future();
    ipc::Invocation inv;
    inv.cmd = std::move(cmd);
    inv.payload = std::move(payload);
    inv.app = app_.get();
    inv.respond = [done](ipc::CommandResult r) { done->set_value(std::move(r)); };
    if (!shell::invoke_handler(std::move(inv))) return std::nullopt;
    return result;
  }

  // call routes one invocation and waits for its reply, a minute at most.
  std::optional<ipc::CommandResult> call(std::string cmd, std::variant<Json, pelk::Bytes> payload) {
    auto result = route(std::move(cmd), std::move(payload));
    if (!result) return std::nullopt;
    if (result->wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return ipc::CommandResult(error(std::string("no reply")));
    return result->get();
  }

  std::filesystem::path home_;
  std::unique_ptr<shell::HeadlessApp> app_;
};

}  // namespace velquin::test
