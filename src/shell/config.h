// The compiled-in application context: identity, the one window "main",
// the content security policy, the updater settings, the access-control
// tables and the embedded front end. Built once by generated_context on the
// context thread at start-up and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/semver.h"
#include "shell/acl.h"
#include "shell/assets.h"

namespace velquin::shell {

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string page = "index.html";
  std::string title = "Velquin";
  Size inner_size{1200, 780};
  std::optional<Size> min_inner_size = Size{900, 600};
  std::optional<Size> max_inner_size;
  bool centered = false;
  bool visible = false;
  bool native_file_drop = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, decorations = true, shadow = true;
};

// AppConfig: what the running program reads. Packaging values (icon files,
// a minimum system version) and a development server have no use here: the
// front end is always the embedded one.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string csp;
  bool freeze_prototype = false;
  bool with_global_script = false;
  Json plugins = Json::object();  // plugin name -> its settings
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Icon: raw RGBA pixels, rows top to bottom, 8 bits a channel.
struct Icon {
  const std::uint8_t* rgba = nullptr;
  int width = 0, height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  AccessTables access;
  AssetTable assets;
};

// The deployment values the policy and the updater settings name.
struct Deployment {
  std::string backend_domain;  // "*." of it is allowed over https and wss
  std::string relay_host;
  std::string ipc_host;  // loopback name of the http form of the command channel
  std::string update_endpoint;
  std::string update_pubkey;
};

// The build's identity, in deploy.cc and nothing else there, so that a
// test program can link its own in place of it.
// bundle_identifier: the identifier this build was configured with.
std::string bundle_identifier();
// compiled_deployment: the values this build was configured with.
Deployment compiled_deployment();
// app_version: the version text of this build: CMake's project version.
std::string app_version();
// updater_test_ca: a PEM file the updater trusts instead of the system's
// store; empty except in test builds.
std::string updater_test_ca();

// content_security_policy: the seven directives joined by "; ".
std::string content_security_policy(const Deployment& d);

// updater_settings: {"endpoints": [endpoint], "pubkey": key}.
Json updater_settings(const Deployment& d);

// plugin_settings: the configuration's plugin settings, {"updater": ...}
// (the update rule reads them; so may a runner without a window).
Json plugin_settings();

// default_window_icon: the 32 x 32 icon, 4096 bytes.
const std::array<std::uint8_t, 32 * 32 * 4>& default_window_icon();

// generated_context assembles the context from fixed values and the
// deployment values (this build's unless given); no I/O. An error names the
// value that could not be built.
Result<AppContext> generated_context(AssetTable assets);
Result<AppContext> generated_context(AssetTable assets, const Deployment& d);

}  // namespace velquin::shell
