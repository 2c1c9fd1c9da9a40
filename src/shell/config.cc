/*
 * Builds the compiled-in application context from fixed window and package values plus deployment
 * values. The deployment values feed the content security policy and the updater plugin settings.
 * A 32 x 32 RGBA window icon is computed at compile time. generated_context fails if the version
 * text does not parse as a semantic version or if the access tables cannot be built. The icon
 * lives in one static array, so the context's pointer to it stays valid for the whole run.
 */
#include "shell/config.h"

#include "common/format.h"

namespace velquin::shell {
namespace {

// The icon: a very dark green oval body with five bars reaching out on
// each side, on a near-white ground tinted green that lightens outward.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  constexpr int cx2 = 31, cy2 = 31;  // centre, doubled coordinates
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      int dx = 2 * x - cx2, dy = 2 * y - cy2;
      int d2 = dx * dx + dy * dy;  // up to 2 * 31^2
      // Ground: 232..246 in red and blue, 8 more in green, by distance.
      int lift = d2 * 14 / (2 * 31 * 31);
      std::uint8_t r = static_cast<std::uint8_t>(232 + lift);
      std::uint8_t g = static_cast<std::uint8_t>(240 + lift);
      std::uint8_t b = static_cast<std::uint8_t>(232 + lift);
      // Body: ellipse of half-axes 7 (x) and 11 (y) pixels.
      bool body = dx * dx * 11 * 11 + dy * dy * 7 * 7 <= 4 * 7 * 7 * 11 * 11;
      // Bars: rows 7..8, 11..12, 15..16, 19..20, 23..24; columns 3..28.
      int row = y - 7;
      // Here row % 4 < 2 keeps the first two of every four rows from y = 7, and row < 18 stops
      // after y = 24, so only five bar pairs are drawn.
      bool bar = x >= 3 && x <= 28 && row >= 0 && row < 18 && row % 4 < 2;
      // The body test also works in doubled coordinates, against 4 * 49 * 121 = 23716: the pixel
      // (15,5) gives 121 + 441 * 49 = 21730 and lies inside, while (15,4) gives 26042 and lies
      // outside.
      if (body || bar) {
        r = 16;
        g = 43;
        b = 37;
      }
      // Pixels are stored row by row, four bytes each in red, green, blue, alpha order, and alpha
      // is always fully opaque.
      std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = 255;
    }
  }
  return px;
}

// Evaluated at compile time, and both default_window_icon and generated_context point at this one
// array.
constexpr std::array<std::uint8_t, 32 * 32 * 4> kIcon = make_icon();

}  // namespace

std::string content_security_policy(const Deployment& d) {
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' blob: data:",
      "media-src 'self' blob: mediastream: pelk-stream:",
      format_msg("connect-src 'self' ipc: http://{} https://*.{} wss://*.{} https://{}", d.ipc_host,
                 d.backend_domain, d.backend_domain, d.relay_host),
      "font-src 'self' data:",
  };
  std::string out;
  // The separator is added only when out already holds text, so the first directive gets no
  // leading "; ".
  for (const std::string& s : directives) out += (out.empty() ? "" : "; ") + s;
  return out;
}

Json updater_settings(const Deployment& d) {
  Json u = Json::object();
  u["endpoints"] = Json::array({d.update_endpoint});
  u["pubkey"] = d.update_pubkey;
  return u;
}

Json plugin_settings() {
  Json p = Json::object();
  p["updater"] = updater_settings(compiled_deployment());
  return p;
}

const std::array<std::uint8_t, 32 * 32 * 4>& default_window_icon() {
  return kIcon;
}

Result<AppContext> generated_context(AssetTable assets) {
  return generated_context(assets, compiled_deployment());
}

Result<AppContext> generated_context(AssetTable assets, const Deployment& d) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Velquin";
  c.version = app_version();
  c.identifier = bundle_identifier();
  c.windows = {WindowSettings{}};
  c.csp = content_security_policy(d);
  c.plugins = Json::object();
  c.plugins["updater"] = updater_settings(d);

  // A version that fails to parse returns here, before the package info, icon, access tables or
  // assets are set.
  auto version = parse_semver(c.version);
  if (!version)
    return error(format_msg("the configured version {} is not a semantic version", c.version));
  ctx.package = PackageInfo{.name = "Velquin",
                            .version = *version,
                            .authors = "",
                            .description = "",
                            .package_name = "velquin-desktop"};
  ctx.default_window_icon = Icon{kIcon.data(), 32, 32};
  auto access = build_access_tables();
  if (!access) return error(std::move(access).error());
  ctx.access = std::move(*access);
  ctx.assets = assets;
  return ctx;
}

}  // namespace velquin::shell
