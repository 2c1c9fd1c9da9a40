// The tray icon: one status icon with a menu and an unread badge. On Linux
// a StatusNotifierItem through Ayatana AppIndicator (tray_appindicator.cc).
//
// The shell decides what the menu holds and where the badge goes
// (shell/tray.h, shell/tray_badge.h); this layer shows it. AppIndicator has
// no click event of its own: the host's secondary activation (a middle
// click on most panels) activates one chosen menu item instead. It cannot
// overlay views on the icon either, so the badge is drawn into the icon's
// picture (a file of ours, which the host reads by its path) and
// also set as the indicator's label.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velquin::platform {

struct TrayMenuItem {
  enum class Kind { item, separator } kind = Kind::item;
  std::string id;    // reported by on_menu when chosen
  std::string text;  // shown unchanged: no NUL, bounded by the caller
  bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// The surface the badge is laid out on, in points. Drawn top-down, so
// flipped. A surface that widens grows to the badge's length when a badge
// needs it; one of fixed width (a square slot) keeps the badge inside.
struct BadgeCanvas {
  double width = 0, height = 0;  // the plain picture's bounds
  double image_width = 0;        // the glyph's width
  bool flipped = true;
  bool fixed_width = false;
};

// Where a badge goes, in points on the canvas; the text is centred on the box.
struct BadgeDrawing {
  std::string text;
  double length = 0;  // the picture's width with the badge
  double x = 0, y = 0, w = 0, h = 0;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  // The icon's shape: a PNG of which only the alpha channel counts.
  std::span<const std::uint8_t> icon_png;
  // Where the pictures are written: a folder of the program's own, made
  // private to the user; out of reach of the page's files.
  std::filesystem::path icon_dir;
  TrayMenu menu;
  std::string activate_item;  // the item the secondary activation chooses
  // on_menu: the chosen item's id, on the main thread.
  std::function<void(std::string_view id)> on_menu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // set_menu replaces the whole menu. From any thread: the work runs on the
  // main thread and the caller waits for it.
  virtual Result<void> set_menu(const TrayMenu& menu) = 0;
  // The badge calls, main thread only (on_main_thread tells).
  virtual bool on_main_thread() const = 0;
  virtual BadgeCanvas badge_canvas() const = 0;
  virtual void show_badge(const BadgeDrawing& badge) = 0;
  virtual void hide_badge() = 0;
};

// create_tray: the icon with its menu, on the main thread. An error when
// the icon cannot be decoded or the indicator cannot be made; a picture
// that cannot be written leaves the icon without one.
Result<std::shared_ptr<Tray>> create_tray(TrayOptions options);

// The tray's pictures, public so that they can be checked without a panel.
//
// tray_canvas: the canvas the tray lays badges out on for that icon: a
// square slot of kTraySlotPoints a side, which does not widen, the icon
// spread over the slot's width (or height, when it is taller than wide).
// render_tray_picture: the square PNG the host shows: the icon's shape,
// light with a dark outline, centred, and the badge (the red rounded box
// with the white bold text) over it when one is given. Both fail only
// when the icon cannot be decoded.
//
// The slot counts as the height of a menu bar, so the badge keeps its
// size relative to the icon: half the slot high, text of 8 in 22.
inline constexpr double kTraySlotPoints = 22;
Result<BadgeCanvas> tray_canvas(std::span<const std::uint8_t> icon_png);
Result<std::vector<std::uint8_t>> render_tray_picture(
    std::span<const std::uint8_t> icon_png,
    const std::optional<BadgeDrawing>& badge = std::nullopt);

}  // namespace velquin::platform
