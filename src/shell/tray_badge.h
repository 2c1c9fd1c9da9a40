// The tray's unread badge: a small red box with the count in white over the
// upper right of the icon, hidden at 0. tray_rooms hands refresh_tray_badge
// to the main thread after it has set the menu; nothing else draws it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/invocation.h"
#include "platform/tray.h"

namespace velquin::shell {

// badge_text: none for 0 (hidden), the digits for 1 to 99, "99+" above.
std::optional<std::string> badge_text(std::uint32_t count);

// The badge's place for a text of n characters (1 to 3), in points, on an
// icon of bounds bw x bh whose glyph is g wide, base being the icon's
// width at the first layout:
//   w = max(5n + 6, 11)                      (11, 16, 21)
//   L = max(base, 2w + (g - 16) + 2)         the icon's length with the badge
//   x = max(min((g + L) / 2 - 8, L - w - 1), 0)
//   y = 2 on a flipped (top-down) icon, else max(bh - 11 - 2, 0)
// so the box's top edge lies 2 points below the icon's top, and when L
// comes from its second term the box ends 1 point before the right edge.
// An icon of fixed width (a square tray slot) keeps L = base: the box then
// goes inside it, by the same rule for x.
struct BadgeLayout {
  double length = 0;
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const BadgeLayout&) const = default;
};
inline constexpr double kBadgeHeight = 11;
BadgeLayout badge_layout(std::size_t n, double bh, double g, double base, bool flipped,
                         bool fixed_width = false);

// draw_tray_badge: draws, moves or hides the badge on that tray icon. On
// the main thread only (elsewhere it does nothing). The first badge of a
// thread fixes its base length; a 0 before any badge changes nothing.
void draw_tray_badge(platform::Tray& tray, std::uint32_t count);

// refresh_tray_badge: draw_tray_badge on the tray icon "velquin", if any.
void refresh_tray_badge(ipc::App& app, std::uint32_t count);

}  // namespace velquin::shell
