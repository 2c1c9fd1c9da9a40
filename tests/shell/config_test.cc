#include "shell/config.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

TEST(Config, GeneratedContext) {
  AppContext ctx = generated_context(AssetTable{});
  const AppConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "Velquin");
  EXPECT_EQ(c.version, "0.0.36");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 0, 36, "", ""}));
  EXPECT_EQ(ctx.package.name, "Velquin");
  EXPECT_EQ(ctx.package.package_name, "velquin-desktop");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(c.identifier, bundle_identifier());
  EXPECT_EQ(c.csp, content_security_policy(compiled_deployment()));
  EXPECT_EQ(c.bundle.macos_minimum_system_version, "15.0");
  EXPECT_EQ(c.bundle.icons.size(), 4u);
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.with_global_script);
  ASSERT_EQ(c.plugins.size(), 1u);
  EXPECT_EQ(c.plugins.begin().key(), "updater");
  EXPECT_EQ(c.plugins["updater"].begin().key(), "endpoints");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Velquin");
  EXPECT_EQ(w.inner_size, (Size{1200, 780}));
  EXPECT_EQ(w.min_inner_size, (Size{900, 600}));
  EXPECT_FALSE(w.max_inner_size);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.native_file_drop);
  EXPECT_FALSE(w.centered);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(ctx.access.allowed.size(), 75u);
  EXPECT_EQ(ctx.default_window_icon.width, 32);
  EXPECT_EQ(ctx.default_window_icon.height, 32);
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

AppContext failing_builder(AssetTable) {
  throw std::runtime_error("no context");
}

TEST(Config, ContextThread) {
  auto ctx = build_context(AssetTable{});
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->config.product_name, "Velquin");
  EXPECT_FALSE(build_context(AssetTable{}, &failing_builder));
}

}  // namespace
}  // namespace velquin::shell
