// The build's identity and deployment values, as configured. Only these
// four functions live here: a test program that needs other values links
// its own definitions and this file stays out of its link.
#include "shell/deploy.h"
#include "shell/config.h"

namespace velquin::shell {

std::string bundle_identifier() {
  return VELQUIN_BUNDLE_ID;
}

Deployment compiled_deployment() {
  return Deployment{
      .backend_domain = VELQUIN_BACKEND_DOMAIN,
      .relay_host = VELQUIN_RELAY_HOST,
      .ipc_host = VELQUIN_IPC_HOST,
      .update_endpoint = VELQUIN_UPDATE_ENDPOINT,
      .update_pubkey = VELQUIN_UPDATE_PUBKEY,
  };
}

std::string app_version() {
  return VELQUIN_VERSION;
}

std::string updater_test_ca() {
  return VELQUIN_UPDATE_TEST_CA;
}

}  // namespace velquin::shell
