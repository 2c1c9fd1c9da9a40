/*
 * Checks the access tables built from the permission manifests: which command keys are allowed and
 * with what grant, what the app's own manifest holds, and how check_access answers calls from
 * different windows, origins and key spellings. It also checks the glob matcher used for window
 * labels. One table set is built once through tables() and shared by every test. check() turns
 * each access result into a short string, so cases compare by text.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velquin::shell {
namespace {

// Built on the first call and kept for the rest of the process; the result is dereferenced without
// a check, so every test here requires that the tables build.
const AccessTables& tables() {
  static const AccessTables t = *build_access_tables();
  return t;
}

// A local call comes from the app's own scheme URL and any other call from a remote https page;
// the same window label fills both label slots of the call site.
std::string check(std::string_view key, std::string_view window = "main", bool local = true) {
  auto r = check_access(
      tables(), CallSite{key, window, window, local,
                         local ? "velquin://localhost/index.html" : "https://elsewhere.example/"});
  // Exactly one matching grant reads as "ok", while any other count, zero included, is reported as
  // "grants: N" so a duplicate grant shows up; a refusal returns the error text unchanged.
  if (r) return r->size() == 1 ? "ok" : "grants: " + std::to_string(r->size());
  return r.error();
}

// Every allowed key has one grant, limited to the local context and the window labelled main, with
// no webview list and no scope; nothing is denied and no scopes exist.
TEST(Acl, SeventyFiveKeysEachWithOneMainGrant) {
  const AccessTables& t = tables();
  EXPECT_EQ(t.allowed.size(), 75u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  EXPECT_TRUE(t.app_commands_checked);
  EXPECT_EQ(t.manifests.size(), 14u);
  // The first entry in the manifest map's iteration order must be the app's own manifest.
  EXPECT_EQ(t.manifests.begin()->first, "__app-acl__");
  for (const auto& [key, grants] : t.allowed) {
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& g = grants[0];
    EXPECT_EQ(g.context, CommandGrant::Context::local) << key;
    ASSERT_EQ(g.windows.size(), 1u) << key;
    EXPECT_EQ(g.windows[0].text(), "main") << key;
    EXPECT_TRUE(g.webviews.empty()) << key;
    EXPECT_FALSE(g.scope_id) << key;
  }
  // These 31 plugin keys must be exactly the plugin: keys granted; 75 minus 31 leaves 44, the
  // count asserted for kAppCommandNames below.
  std::set<std::string> plugin_keys;
  for (const auto& [key, grants] : t.allowed)
    if (key.starts_with("plugin:")) plugin_keys.insert(key);
  const std::set<std::string> want = {"plugin:autostart|disable",
                                      "plugin:autostart|enable",
                                      "plugin:autostart|is_enabled",
                                      "plugin:event|emit",
                                      "plugin:event|emit_to",
                                      "plugin:event|listen",
                                      "plugin:event|unlisten",
                                      "plugin:notification|batch",
                                      "plugin:notification|cancel",
                                      "plugin:notification|check_permissions",
                                      "plugin:notification|create_channel",
                                      "plugin:notification|delete_channel",
                                      "plugin:notification|get_active",
                                      "plugin:notification|get_pending",
                                      "plugin:notification|is_permission_granted",
                                      "plugin:notification|list_channels",
                                      "plugin:notification|notify",
                                      "plugin:notification|permission_state",
                                      "plugin:notification|register_action_types",
                                      "plugin:notification|register_listener",
                                      "plugin:notification|remove_active",
                                      "plugin:notification|remove_listener",
                                      "plugin:notification|request_permission",
                                      "plugin:notification|show",
                                      "plugin:window|hide",
                                      "plugin:window|is_focused",
                                      "plugin:window|is_visible",
                                      "plugin:window|request_user_attention",
                                      "plugin:window|set_focus",
                                      "plugin:window|show",
                                      "plugin:window|unminimize"};
  EXPECT_EQ(plugin_keys, want);
}

// 88 permissions are 44 pairs: an allow- and a deny- entry per command, each naming one command
// whose id has its dashes turned into underscores, as both samples show. There is no default set
// and there are no named sets.
TEST(Acl, AppManifestHasAllowAndDenyPerCommand) {
  const PermissionManifest& m = tables().manifests.at("__app-acl__");
  EXPECT_EQ(m.permissions.size(), 88u);
  EXPECT_FALSE(m.default_set);
  EXPECT_TRUE(m.sets.empty());
  const AppPermission& a = m.permissions.at("allow-fs-write-at-raw");
  EXPECT_EQ(a.allowed, std::vector<std::string>{"fs_write_at_raw"});
  EXPECT_TRUE(a.denied.empty());
  const AppPermission& d = m.permissions.at("deny-core-unseal-to-downloads");
  EXPECT_EQ(d.denied, std::vector<std::string>{"core_unseal_to_downloads"});
  EXPECT_TRUE(d.allowed.empty());
  EXPECT_TRUE(m.permissions.count("allow-psc") && m.permissions.count("deny-psc"));
}

// Each program command name, called from window main on a local page, must match exactly one
// grant.
TEST(Acl, EveryProgramCommandPassesFromMain) {
  ASSERT_EQ(kAppCommandNames.size(), 44u);
  for (std::string_view name : kAppCommandNames) EXPECT_EQ(check(name), "ok") << name;
}

// Every kind of refusal gives the same message: wrong window, remote origin, ungranted plugin
// command or unknown key. Matching is exact and case-sensitive, so main2, Main, an empty label, a
// trailing space or a capital letter in the key all fail.
TEST(Acl, Refusals) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
    const char* want;
  } cases[] = {
      {"notify_permission", "main", true, "ok"},
      {"plugin:window|show", "main", true, "ok"},
      {"plugin:notification|notify", "main", true, "ok"},
      {"plugin:event|listen", "main", true, "ok"},
      // Other windows.
      {"fs_read", "other", true, "Command fs_read not allowed by ACL"},
      {"fs_read", "main2", true, "Command fs_read not allowed by ACL"},
      {"fs_read", "", true, "Command fs_read not allowed by ACL"},
      {"plugin:window|show", "Main", true, "Command plugin:window|show not allowed by ACL"},
      // Remote pages, program and plugin commands alike.
      {"psc", "main", false, "Command psc not allowed by ACL"},
      {"plugin:window|show", "main", false, "Command plugin:window|show not allowed by ACL"},
      // Plugin commands not granted.
      {"plugin:window|close", "main", true, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", "main", true,
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:resources|close", "main", true, "Command plugin:resources|close not allowed by ACL"},
      {"plugin:app|version", "main", true, "Command plugin:app|version not allowed by ACL"},
      {"plugin:image|new", "main", true, "Command plugin:image|new not allowed by ACL"},
      {"plugin:menu|new", "main", true, "Command plugin:menu|new not allowed by ACL"},
      {"plugin:path|resolve_directory", "main", true,
       "Command plugin:path|resolve_directory not allowed by ACL"},
      {"plugin:tray|new", "main", true, "Command plugin:tray|new not allowed by ACL"},
      {"plugin:webview|print", "main", true, "Command plugin:webview|print not allowed by ACL"},
      {"plugin:updater|check", "main", true, "Command plugin:updater|check not allowed by ACL"},
      // Near misses and unknown names.
      {"PSC", "main", true, "Command PSC not allowed by ACL"},
      {"psc ", "main", true, "Command psc  not allowed by ACL"},
      {"Fs_read", "main", true, "Command Fs_read not allowed by ACL"},
      {"", "main", true, "Command  not allowed by ACL"},
      {"no_such_command", "main", true, "Command no_such_command not allowed by ACL"},
      {"plugin:window|Show", "main", true, "Command plugin:window|Show not allowed by ACL"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.key, c.window, c.local), c.want) << c.key;
}

// * matches any run of characters, including none, and ? matches exactly one; the whole label must
// match, so main rejects main2 and mai. a*b*c accepts axxbyyc but not axxbyy, which never reaches
// the final c.
TEST(Acl, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},     {"main", "main2", false},   {"main", "mai", false},
      {"main*", "main2", true},   {"m?in", "moin", true},     {"*", "", true},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlobPattern::compile(c.pattern)->matches(c.label), c.match)
        << c.pattern << " " << c.label;
  // An empty pattern does not compile at all, unlike "*", which compiles and matches the empty
  // label.
  EXPECT_FALSE(GlobPattern::compile(""));
}

}  // namespace
}  // namespace velquin::shell
