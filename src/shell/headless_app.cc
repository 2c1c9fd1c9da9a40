#include "shell/headless_app.h"

#include <chrono>

#include "core_module/core_state.h"
#include "net/net.h"
#include "shell/deploy.h"
#include "stream/streams.h"
#include "vault/keychain.h"

namespace velquin::shell {

Result<void> manage_state(ipc::StateRegistry& registry, std::shared_ptr<vault::SecretStore> store) {
  if (!store) store = std::make_shared<vault::Keychain>();
  if (auto r = registry.manage(std::make_shared<core_module::CoreState>(std::move(store))); !r)
    return r;
  // The HTTP jobs: one shared client, a stall limit of 30 seconds.
  auto http = net::Net::with_stall(std::chrono::seconds(30));
  if (!http) return error(std::move(http).error());
  if (auto r = registry.manage(std::move(*http)); !r) return r;
  // The sealed-video streams, empty until stream_open.
  return registry.manage(std::make_shared<stream::Streams>());
}

HeadlessApp::HeadlessApp() : paths_(VELQUIN_BUNDLE_ID) {}

// The runtime, declared last, goes first: it finishes its queued work while
// the state and paths that the tasks use still exist.
HeadlessApp::~HeadlessApp() = default;

void HeadlessApp::run_on_main(std::function<void()> fn) {
  runtime_.spawn_blocking(std::move(fn));
}

}  // namespace velquin::shell
