#include "shell/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "shell/run.h"
#include "shell/update_rule.h"

namespace velquin::shell {
namespace {

TEST(Config, ContentSecurityPolicy) {
  Deployment d{"backend.example.org", "relay.example.org", "ipc.localhost",
               "https://dl.example.org/desktop/latest.json", "KEY"};
  EXPECT_EQ(content_security_policy(d),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' blob: data:; media-src 'self' blob: mediastream: pelk-stream:; "
            "connect-src 'self' ipc: http://ipc.localhost https://*.backend.example.org "
            "wss://*.backend.example.org https://relay.example.org; font-src 'self' data:");
}

TEST(Config, UpdaterSettingsKeepTheirOrder) {
  Deployment d{"b", "r", "ipc.localhost", "https://dl.example.org/desktop/latest.json", "KEY"};
  EXPECT_EQ(updater_settings(d).dump(),
            R"({"endpoints":["https://dl.example.org/desktop/latest.json"],"pubkey":"KEY"})");
  Json plugins = {{"updater", updater_settings(d)}};
  EXPECT_TRUE(updates_enabled(plugins));
}

const Deployment kExample{"backend.example.org", "relay.example.org", "ipc.localhost",
                          "https://dl.example.org/desktop/latest.json", "KEY"};

// directive: the sources of one directive of a policy, after its name.
std::vector<std::string> directive(const std::string& policy, const std::string& name) {
  std::vector<std::string> words;
  std::istringstream in(policy);
  for (std::string part; std::getline(in, part, ';');) {
    std::istringstream parts(part);
    std::string first;
    parts >> first;
    if (first != name) continue;
    for (std::string w; parts >> w;) words.push_back(w);
  }
  return words;
}

// The policy the page of this build's front end is served with: it runs
// only the program's own scripts, talks only to the deployment's backend
// and relay (and the command channel), and plays sealed video.
TEST(Config, PagePolicyAsServed) {
  auto ctx = generated_context(embedded_asset_table(), kExample);
  ASSERT_TRUE(ctx) << ctx.error();
  const AssetResponse page = serve_asset(ctx->assets, "/", ctx->config.csp);
  ASSERT_EQ(page.status, 200);
  ASSERT_FALSE(page.csp.empty());
  const std::string& csp = page.csp;

  using Words = std::vector<std::string>;
  EXPECT_EQ(directive(csp, "default-src"), Words{"'self'"});
  Words script = directive(csp, "script-src");
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(script[0], "'self'");
  for (const std::string& hash : ctx->assets.csp_hashes("/index.html"))
    EXPECT_NE(std::find(script.begin(), script.end(), hash), script.end()) << hash;
  for (std::size_t i = 1; i < script.size(); ++i)
    EXPECT_EQ(script[i].rfind("'sha256-", 0), 0u) << script[i];
  EXPECT_EQ(directive(csp, "connect-src"),
            (Words{"'self'", "ipc:", "http://ipc.localhost", "https://*.backend.example.org",
                   "wss://*.backend.example.org", "https://relay.example.org"}));
  Words media = directive(csp, "media-src");
  EXPECT_NE(std::find(media.begin(), media.end(), "pelk-stream:"), media.end());
  // Inline code runs nowhere but in styles; nothing is evaluated from text.
  EXPECT_EQ(directive(csp, "style-src"), (Words{"'self'", "'unsafe-inline'"}));
  for (const char* name : {"default-src", "script-src", "img-src", "media-src", "connect-src"}) {
    Words w = directive(csp, name);
    EXPECT_EQ(std::find(w.begin(), w.end(), "'unsafe-inline'"), w.end()) << name;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);

  // Scripts and styles are not pages: they carry no policy of their own.
  for (const AssetFile& f : ctx->assets.files) {
    if (f.path.ends_with(".html")) continue;
    EXPECT_EQ(serve_asset(ctx->assets, f.path, ctx->config.csp).csp, "") << f.path;
  }
}

// Whether a build can update itself follows from its deployment values
// through the settings the context carries.
TEST(Config, UpdateRuleOverTheContext) {
  struct Case {
    const char* name;
    const char* endpoint;
    const char* key;
    bool enabled;
  } cases[] = {
      {"key and https endpoint", "https://dl.example.org/desktop/latest.json", "KEY", true},
      {"no key (the default build)", "https://dl.example.org/desktop/latest.json", "", false},
      {"blank key", "https://dl.example.org/desktop/latest.json", " \n", false},
      {"plain http endpoint", "http://dl.example.org/desktop/latest.json", "KEY", false},
  };
  for (const Case& c : cases) {
    Deployment d = kExample;
    d.update_endpoint = c.endpoint;
    d.update_pubkey = c.key;
    auto ctx = generated_context(AssetTable{}, d);
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(updates_enabled(ctx->config.plugins), c.enabled) << c.name;
  }
  // The headless runner decides from plugin_settings(): the same answer.
  auto ctx = generated_context(AssetTable{});
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(updates_enabled(ctx->config.plugins), updates_enabled(plugin_settings()));
}

// The window's configuration and package info carry CMake's project version.
TEST(Config, VersionTextAndPackageVersionAgree) {
  auto ctx = generated_context(AssetTable{});
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.version, VELQUIN_PROJECT_VERSION);
  EXPECT_EQ(app_version(), VELQUIN_PROJECT_VERSION);
  EXPECT_EQ(parse_semver(ctx->config.version), ctx->package.version);
}

// The released version, written out: a later release is offered only when
// it is newer than this one, so a wrong build version hides updates.
TEST(Config, VersionIsTheReleasedOne) {
  EXPECT_EQ(app_version(), "0.0.36");
  auto ctx = generated_context(AssetTable{});
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.version, "0.0.36");
  const auto v = parse_semver("0.0.36");
  ASSERT_TRUE(v);
  EXPECT_EQ(ctx->package.version, *v);
}

TEST(Config, IconIsOpaqueDarkBodyOnLightGround) {
  const auto& px = default_window_icon();
  ASSERT_EQ(px.size(), 4096u);
  auto at = [&](int x, int y) { return &px[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255);
  EXPECT_EQ(at(16, 16)[0], 16);
  EXPECT_EQ(at(16, 16)[1], 43);
  EXPECT_EQ(at(16, 16)[2], 37);
  EXPECT_GT(at(0, 0)[0], 230);
  EXPECT_GT(at(0, 0)[1], at(0, 0)[0]);   // the faint green tint
  EXPECT_GT(at(0, 0)[0], at(14, 2)[0]);  // lighter toward the edges
}

TEST(Config, SemanticVersions) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0.0.36", true},        {"1.2.3-beta.1", true},
      {"1.2.3+build.5", true}, {"1.2.3-rc.1+b", true},
      {"1.2", false},          {"1.2.3.4", false},
      {"01.2.3", false},       {"1.2.3-01", false},
      {"1.2.3-", false},       {"", false},
      {"a.b.c", false},        {"1.2.3-a..b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(*parse_semver("1.2.3-beta.1"), (SemVer{1, 2, 3, "beta.1", ""}));
}

Result<AppContext> failing_builder(AssetTable) {
  return error(std::string("no context"));
}

Result<AppContext> throwing_builder(AssetTable) {
  throw std::bad_alloc();
}

TEST(Config, ContextThread) {
  auto ctx = build_context(AssetTable{});
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.product_name, "Velquin");
  auto failed = build_context(AssetTable{}, &failing_builder);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no context");
  auto thrown = build_context(AssetTable{}, &throwing_builder);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().rfind("the context builder failed: ", 0), 0u) << thrown.error();
}

}  // namespace
}  // namespace velquin::shell
