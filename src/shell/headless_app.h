// The managed state of the program and an App without a window.
//
// manage_state registers what the command bodies take as managed state,
// for the window and the headless runner alike: the core holder over the
// keychain, the HTTP job service and the stream table. HeadlessApp is the application handle of
// velquin-invoke: XDG folders, a runtime of its own, and "main thread" work on the blocking pool.
#pragma once

#include <memory>

#include "common/result.h"
#include "ipc/invocation.h"
#include "ipc/state.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "vault/secret_store.h"

namespace velquin::shell {

// manage_state registers CoreState over the given store (the Keychain when
// none is given), the HTTP job service net::Net and an empty stream::Streams;
// an error is fatal ("HTTP 클라이언트를 만들지 못했습니다: {}" when the client
// cannot be built).
Result<void> manage_state(ipc::StateRegistry& registry,
                          std::shared_ptr<vault::SecretStore> store = nullptr);

class HeadlessApp final : public ipc::App {
 public:
  HeadlessApp();
  ~HeadlessApp() override;

  const platform::PathResolver& paths() const override { return paths_; }
  platform::Runtime& runtime() override { return runtime_; }
  ipc::StateRegistry& state() override { return state_; }
  void run_on_main(std::function<void()> fn) override;

 private:
  platform::XdgPaths paths_;
  ipc::StateRegistry state_;
  platform::Runtime runtime_;
};

}  // namespace velquin::shell
