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

// The surface the badge is laid out on, in points: the icon's picture
// (the embedded artwork counts two pixels a point). Drawn top-down, so
// flipped. The picture widens to the badge's length when a badge needs it.
struct BadgeCanvas {
  double width = 0, height = 0;  // the plain picture's bounds
  double image_width = 0;        // the glyph's width
  bool flipped = true;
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
  std::span<const std::uint8_t> icon_png;  // the plain icon (PNG)
  std::filesystem::path icon_dir;          // where the pictures are written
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

// render_badged_icon: the PNG of the plain icon widened to the badge's
// length with the badge drawn on it (the red rounded box and the white bold
// text), or an error when the icon cannot be decoded. Drawn by the tray;
// public so that the picture can be checked without a panel.
Result<std::vector<std::uint8_t>> render_badged_icon(std::span<const std::uint8_t> icon_png,
                                                     const BadgeDrawing& badge);

}  // namespace velquin::platform
