/*
 * Builds the access-control tables from fixed permission manifests and checks each incoming call
 * against them. build_manifests describes every module's commands as allow- and deny-permissions
 * plus optional default sets. build_access_tables then resolves the capability of the window
 * "main" into command keys and wraps each key in a grant for that window. check_access looks up a
 * call's key: a matching denial refuses it, and otherwise it returns the allowed grants whose
 * context and label patterns fit.
 */
#include "shell/acl.h"

#include <set>

#include "common/format.h"

namespace velquin::shell {

// Each name here yields "allow-<slug>" and "deny-<slug>" permissions in the "__app-acl__"
// manifest, and main_capability allows every one of them, so a name added here is granted to
// "main".
const std::vector<std::string_view> kAppCommandNames = {
    "app_location",
    "core_decrypt_file",
    "core_encrypt_file",
    "core_unseal_to_downloads",
    "diag_log",
    "drag_out",
    "drag_out_path",
    "fs_append_raw",
    "fs_delete",
    "fs_free",
    "fs_info",
    "fs_list",
    "fs_mkdir",
    "fs_move",
    "fs_read",
    "fs_read_raw",
    "fs_write",
    "fs_write_at_raw",
    "http_cancel",
    "http_get_file",
    "http_put_file",
    "http_request",
    "kv_delete",
    "kv_get",
    "kv_names",
    "kv_set",
    "move_to_downloads",
    "notify_permission",
    "open_mic_settings",
    "open_notify_settings",
    "open_url",
    "psc",
    "reveal",
    "save_as",
    "save_as_path",
    "save_download",
    "stream_close",
    "stream_open",
    "tray_rooms",
    "update_check",
    "update_download",
    "update_enabled",
    "update_install",
    "wipe_all",
};

namespace {

// "?" matches any one character and "*" any run, including an empty one. Trace "m*n" against
// "main": "m" matches, "*" records star=1 and mark=1, "n" then fails on "a" and on "i", each
// failure restarting after the star with mark one further, until "n" meets "n" and both ends are
// reached. An empty pattern matches only an empty text.
bool glob_match(std::string_view p, std::string_view s) {
  // Iterative match with one backtrack point for the last "*".
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star swallows one more character and the rest of the
      // pattern is retried from just past it; only the most recent star is ever revisited.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::string slug(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// A manifest of one allow- and one deny-permission per command.
PermissionManifest command_manifest(const std::vector<std::string_view>& commands,
                                    std::optional<std::vector<std::string>> default_members) {
  PermissionManifest m;
  for (std::string_view c : commands) {
    AppPermission allow, deny;
    allow.identifier = "allow-" + slug(c);
    allow.allowed = {std::string(c)};
    deny.identifier = "deny-" + slug(c);
    deny.denied = {std::string(c)};
    m.permissions.emplace(allow.identifier, allow);
    m.permissions.emplace(deny.identifier, deny);
  }
  // Without default members the manifest has no default set, so "<manifest>:default" fails in
  // resolve as an unknown permission; "__app-acl__" is built this way.
  if (default_members) m.default_set = PermissionSet{"default", "", *default_members};
  return m;
}

// Bare identifiers with no manifest prefix; resolve reads them inside the manifest whose set holds
// them.
std::vector<std::string> allow_all(const std::vector<std::string_view>& commands) {
  std::vector<std::string> out;
  for (std::string_view c : commands) out.push_back("allow-" + slug(c));
  return out;
}

const std::vector<std::string_view> kAutostart = {"enable", "disable", "is_enabled"};
const std::vector<std::string_view> kEvent = {"listen", "unlisten", "emit", "emit_to"};
const std::vector<std::string_view> kNotification = {"is_permission_granted",
                                                     "request_permission",
                                                     "notify",
                                                     "register_action_types",
                                                     "register_listener",
                                                     "remove_listener",
                                                     "cancel",
                                                     "get_pending",
                                                     "remove_active",
                                                     "get_active",
                                                     "check_permissions",
                                                     "show",
                                                     "batch",
                                                     "list_channels",
                                                     "delete_channel",
                                                     "create_channel",
                                                     "permission_state"};
const std::vector<std::string_view> kWindow = {"hide",
                                               "show",
                                               "set_focus",
                                               "unminimize",
                                               "is_focused",
                                               "is_visible",
                                               "request_user_attention",
                                               "close",
                                               "set_title",
                                               "minimize",
                                               "maximize",
                                               "is_maximized",
                                               "set_size",
                                               "center"};
const std::vector<std::string_view> kApp = {"name", "version", "identifier", "exit"};
const std::vector<std::string_view> kImage = {"new", "from_bytes", "rgba", "size"};
const std::vector<std::string_view> kMenu = {"new", "append", "remove", "popup"};
const std::vector<std::string_view> kPath = {"resolve_directory", "resolve", "join"};
const std::vector<std::string_view> kResources = {"close"};
const std::vector<std::string_view> kTray = {"new", "set_icon", "set_menu", "set_tooltip"};
const std::vector<std::string_view> kWebview = {"webview_close", "set_webview_zoom", "print"};
const std::vector<std::string_view> kUpdater = {"check", "download", "install",
                                                "download_and_install"};

std::map<std::string, PermissionManifest> build_manifests() {
  std::map<std::string, PermissionManifest> out;
  out.emplace("__app-acl__", command_manifest(kAppCommandNames, std::nullopt));
  out.emplace("autostart", command_manifest(kAutostart, allow_all(kAutostart)));
  PermissionManifest core;
  // "core" holds no permissions of its own; its default only points at the built-in modules'
  // defaults, which resolve follows one level deeper.
  core.default_set =
      PermissionSet{"default",
                    "",
                    {"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}};
  out.emplace("core", std::move(core));
  // The defaults of core:app, core:webview and core:window cover only part of their commands;
  // exit, webview_close, set_webview_zoom and window changes such as close or set_size need a
  // direct reference.
  out.emplace("core:app", command_manifest(kApp, allow_all({"name", "version", "identifier"})));
  out.emplace("core:event", command_manifest(kEvent, allow_all(kEvent)));
  out.emplace("core:image", command_manifest(kImage, allow_all(kImage)));
  out.emplace("core:menu", command_manifest(kMenu, allow_all(kMenu)));
  out.emplace("core:path", command_manifest(kPath, allow_all(kPath)));
  out.emplace("core:resources", command_manifest(kResources, allow_all(kResources)));
  out.emplace("core:tray", command_manifest(kTray, allow_all(kTray)));
  out.emplace("core:webview", command_manifest(kWebview, allow_all({"print"})));
  out.emplace("core:window",
              command_manifest(kWindow, allow_all({"is_focused", "is_visible", "is_maximized"})));
  out.emplace("notification", command_manifest(kNotification, allow_all(kNotification)));
  out.emplace("updater", command_manifest(kUpdater, allow_all(kUpdater)));
  return out;
}

// The key a command of that manifest is called by.
std::string command_key(std::string_view manifest, std::string_view command) {
  // Example: ("__app-acl__", "fs_read") gives "fs_read"; ("core:window", "show") gives
  // "plugin:window|show"; ("autostart", "enable") gives "plugin:autostart|enable".
  if (manifest == "__app-acl__") return std::string(command);
  std::string_view plugin = manifest;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return format_msg("plugin:{}|{}", plugin, command);
}

struct Resolved {
  std::set<std::string> allowed, denied;
};

// resolve expands one permission reference ("<manifest>:<id>", or "<id>"
// inside the manifest named by `within`) into command keys.
Result<void> resolve(const std::map<std::string, PermissionManifest>& manifests,
                     std::string_view ref, std::string_view within, Resolved& out, int depth) {
  // A reference at depth 9 fails, so sets that refer back into themselves end in an error instead
  // of endless recursion.
  if (depth > 8) return error(format_msg("permission sets nest too deep at {}", ref));
  std::string_view mkey = within, id = ref;
  // Splitting at the last colon lets manifest keys hold colons: "core:window:allow-show" gives
  // manifest "core:window" and id "allow-show".
  if (auto colon = ref.rfind(':'); colon != std::string_view::npos) {
    mkey = ref.substr(0, colon);
    id = ref.substr(colon + 1);
  }
  auto m = manifests.find(std::string(mkey));
  if (m == manifests.end()) return error(format_msg("unknown permission manifest {}", mkey));
  const PermissionManifest& man = m->second;
  const PermissionSet* set = nullptr;
  if (id == "default" && man.default_set) set = &*man.default_set;
  // A named set with the same id overrides default_set, since this lookup runs second.
  if (auto s = man.sets.find(std::string(id)); s != man.sets.end()) set = &s->second;
  if (set != nullptr) {
    // Members are resolved inside this set's manifest, so bare ids from allow_all find their
    // permissions here. An error stops at once, leaving what was gathered in out.
    for (const std::string& member : set->permissions) {
      auto r = resolve(manifests, member, mkey, out, depth + 1);
      if (!r) return r;
    }
    return {};
  }
  auto p = man.permissions.find(std::string(id));
  if (p == man.permissions.end()) return error(format_msg("unknown permission {}", ref));
  for (const auto& c : p->second.allowed) out.allowed.insert(command_key(mkey, c));
  for (const auto& c : p->second.denied) out.denied.insert(command_key(mkey, c));
  return {};
}

// The capability of the window "main": local pages only, no scopes.
std::vector<std::string> main_capability() {
  std::vector<std::string> refs;
  for (std::string_view c : kAppCommandNames) refs.push_back("__app-acl__:allow-" + slug(c));
  refs.push_back("autostart:default");
  refs.push_back("core:event:default");
  refs.push_back("notification:default");
  for (const char* w : {"allow-hide", "allow-show", "allow-set-focus", "allow-unminimize",
                        "allow-is-focused", "allow-is-visible", "allow-request-user-attention"})
    refs.push_back(std::string("core:window:") + w);
  return refs;
}

// A local grant applies only to pages served by the application; a remote grant only to other
// pages whose URL matches its glob.
bool context_matches(const CommandGrant& g, const CallSite& call) {
  if (g.context == CommandGrant::Context::local) return call.local;
  return !call.local && glob_match(g.remote_url_pattern, call.url);
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  // Only emptiness is rejected; every character other than "*" and "?" stays literal.
  if (pattern.empty()) return error("empty label pattern");
  GlobPattern g;
  g.text_ = std::string(pattern);
  return g;
}

bool GlobPattern::matches(std::string_view label) const {
  return glob_match(text_, label);
}

Result<AccessTables> build_access_tables() {
  AccessTables t;
  t.manifests = build_manifests();
  Resolved r;
  for (const std::string& ref : main_capability()) {
    // One failing reference aborts the whole build, so an unknown manifest or permission here
    // leaves no tables at all.
    auto ok = resolve(t.manifests, ref, "", r, 0);
    if (!ok) return error(std::move(ok).error());
  }
  auto grant = [&]() -> Result<CommandGrant> {
    // "main" is not empty, so this compile always succeeds; each grant is local and names the
    // window "main" and no web view.
    auto main = GlobPattern::compile("main");
    if (!main) return error(std::move(main).error());
    CommandGrant g;
    g.windows.push_back(std::move(*main));
    return g;
  };
  for (const std::string& key : r.allowed) {
    auto g = grant();
    if (!g) return error(std::move(g).error());
    t.allowed[key].push_back(std::move(*g));
  }
  // Only deny- permissions fill r.denied, and none of the references in main_capability reaches
  // one, so this loop adds nothing as the capability stands.
  for (const std::string& key : r.denied) {
    auto g = grant();
    if (!g) return error(std::move(g).error());
    t.denied[key].push_back(std::move(*g));
  }
  t.app_commands_checked = true;
  return t;
}

Result<std::vector<const CommandGrant*>> check_access(const AccessTables& t, const CallSite& call) {
  std::vector<const CommandGrant*> out;
  const bool plugin = call.key.starts_with("plugin:");
  // With app_commands_checked false, every key without the "plugin:" prefix passes with an empty
  // grant list.
  if (!plugin && !t.app_commands_checked) return out;
  const std::string refusal = format_msg("Command {} not allowed by ACL", call.key);
  // A denial wins whenever its context matches, whatever the labels.
  if (auto d = t.denied.find(std::string(call.key)); d != t.denied.end())
    for (const CommandGrant& g : d->second)
      if (context_matches(g, call)) return error(refusal);
  auto a = t.allowed.find(std::string(call.key));
  // A key absent from allowed is refused even without a denial.
  if (a == t.allowed.end()) return error(refusal);
  for (const CommandGrant& g : a->second) {
    if (!context_matches(g, call)) continue;
    bool label_ok = false;
    // A grant passes when any of its web-view or window patterns matches; a grant with neither
    // list never passes. Example: "plugin:window|show" from window "main" on a local page matches
    // the "main" grant; from window "settings" it is refused.
    for (const GlobPattern& p : g.webviews) label_ok = label_ok || p.matches(call.webview_label);
    for (const GlobPattern& p : g.windows) label_ok = label_ok || p.matches(call.window_label);
    if (label_ok) out.push_back(&g);
  }
  // The pointers refer into t.allowed and stay valid while t does.
  if (out.empty()) return error(refusal);
  return out;
}

}  // namespace velquin::shell
