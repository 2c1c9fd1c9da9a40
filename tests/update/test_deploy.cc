// The build identity of the runner builds that the install-and-restart
// test starts: the release manifest, its key and the certificate to trust
// come from the environment (the test's server listens on a port of the
// moment), the version is each build's own. Linked in place of
// src/shell/deploy.cc.
#include <cstdlib>

#include "shell/config.h"

namespace velquin::shell {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::string bundle_identifier() {
  return VELQUIN_TEST_BUNDLE_ID;
}

Deployment compiled_deployment() {
  return Deployment{
      .backend_domain = "placeholder-backend.invalid",
      .relay_host = "placeholder-relay.invalid",
      .ipc_host = "ipc.localhost",
      .update_endpoint = env("VELQUIN_TEST_UPDATE_ENDPOINT"),
      .update_pubkey = env("VELQUIN_TEST_UPDATE_PUBKEY"),
  };
}

std::string app_version() {
  return VELQUIN_TEST_VERSION;
}

std::string updater_test_ca() {
  return env("VELQUIN_TEST_UPDATE_CA");
}

}  // namespace velquin::shell
