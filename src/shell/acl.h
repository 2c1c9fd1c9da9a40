// Access-control tables: which command keys the page may call, from which
// window and origin. Every call that arrives from a web view is checked
// before dispatch; the tables are built once at start-up and never change.
//
// Command keys: a program command's key is its name ("fs_read"); a plugin
// command's key is "plugin:<plugin>|<command>", the plugin part of a
// built-in module being its manifest key without "core:" ("core:window" ->
// "plugin:window|show").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace velquin::shell {

// GlobPattern: a window or web-view label pattern ("*" any run, "?" one
// character, everything else literal). Compiled once, matched per call.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // references "<manifest>:<id>"
};

struct AppPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  std::optional<std::vector<Json>> scope_allow, scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, AppPermission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<Json> global_scope_schema;
};

struct CommandGrant {
  enum class Context { local, remote } context = Context::local;
  std::string remote_url_pattern;  // remote grants only
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>>;

struct AccessTables {
  std::map<std::string, PermissionManifest> manifests;
  bool app_commands_checked = true;
  GrantTable allowed;
  GrantTable denied;
  std::map<std::uint64_t, std::vector<Json>> command_scopes;
  std::map<std::string, std::vector<Json>> global_scopes;
};

// The program's own command names, the same set as the router's table.
extern const std::vector<std::string_view> kAppCommandNames;

// build_access_tables: the manifests, the capability of the window "main"
// resolved into the allowed table, and nothing denied.
Result<AccessTables> build_access_tables();

// One incoming call as the web view saw it.
struct CallSite {
  std::string_view key;
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;    // the page is served by the application itself
  std::string_view url;  // the page's URL (remote grants)
};

// check_access: the grants that let the call through, or the refusal text
// "Command {} not allowed by ACL" with the key as sent.
Result<std::vector<const CommandGrant*>> check_access(const AccessTables& t, const CallSite& call);

}  // namespace velquin::shell
