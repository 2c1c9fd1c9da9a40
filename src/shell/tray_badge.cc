#include "shell/tray_badge.h"

#include <algorithm>

#include "shell/tray.h"

namespace velquin::shell {
namespace {

// Per thread, as the badge is only ever drawn on the main thread: whether
// a badge was drawn yet, and the icon's width at the first one.
struct BadgeState {
  bool drawn = false;
  std::optional<double> base;
};
thread_local BadgeState badge_state;

}  // namespace

std::optional<std::string> badge_text(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  if (count > 99) return "99+";
  return std::to_string(count);
}

BadgeLayout badge_layout(std::size_t n, double bh, double g, double base, bool flipped,
                         bool fixed_width) {
  BadgeLayout b;
  b.w = std::max(5.0 * static_cast<double>(n) + 6, 11.0);
  b.h = kBadgeHeight;
  b.length = fixed_width ? base : std::max(base, 2 * b.w + (g - 16) + 2);
  b.x = std::max(std::min((g + b.length) * 0.5 - 8, b.length - b.w - 1), 0.0);
  b.y = flipped ? 2 : std::max(bh - kBadgeHeight - 2, 0.0);
  return b;
}

void draw_tray_badge(platform::Tray& tray, std::uint32_t count) {
  if (!tray.on_main_thread()) return;
  BadgeState& s = badge_state;
  const std::optional<std::string> text = badge_text(count);
  if (!text) {
    if (s.drawn) tray.hide_badge();
    return;
  }
  s.drawn = true;
  const platform::BadgeCanvas c = tray.badge_canvas();
  if (!s.base) s.base = c.width;
  const BadgeLayout l =
      badge_layout(text->size(), c.height, c.image_width, *s.base, c.flipped, c.fixed_width);
  tray.show_badge(platform::BadgeDrawing{*text, l.length, l.x, l.y, l.w, l.h});
}

void refresh_tray_badge(ipc::App& app, std::uint32_t count) {
  std::shared_ptr<platform::Tray> tray = app.state().get<platform::Tray>();
  if (tray && tray->id() == kTrayId) draw_tray_badge(*tray, count);
}

}  // namespace velquin::shell
