// The tray menu and the command tray_rooms. The icon "velquin" offers up to
// five rooms that the front end chose, then "open" and "quit", labelled in
// Korean or English after the user's first preferred language. Choosing a
// room shows the main window and sends the page the event "tray-room".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "ipc/invocation.h"
#include "platform/tray.h"

namespace velquin::shell {

// The one tray icon's id; tray_rooms and the badge find the icon by it.
inline constexpr std::string_view kTrayId = "velquin";
// At most this many rooms are shown; the badge counts them all.
inline constexpr std::size_t kTrayRoomsShown = 5;

// tray_icon_png: the embedded icon (PNG), a 64 x 48 glyph symmetric about
// both axes, black on transparent: only its shape counts, the tray draws
// it in the colours its panel needs.
std::span<const std::uint8_t> tray_icon_png();

// TrayRoom: a room entry of the menu. In JSON an object {"id", "label"}
// (other members ignored) or an array of exactly two strings, id first.
struct TrayRoom {
  std::string id;
  std::string label;
  bool operator==(const TrayRoom&) const = default;
};

// preferred_language: the user's first preferred language: the first entry
// of LANGUAGE, else LC_ALL, else LC_MESSAGES, else LANG (the first that is
// set and not empty); empty when none is.
std::string preferred_language();

struct TrayLabels {
  std::string_view open, quit;
};
// tray_labels: Korean when the language's first two bytes, ASCII letters
// lower-cased, are "ko" ("ko_KR.UTF-8", "KO", "kok"); English otherwise.
TrayLabels tray_labels(std::string_view language);

// build_tray_menu: "room:<id>" items for the first five rooms in order, a
// separator when any room was passed, then "open" and "quit".
platform::TrayMenu build_tray_menu(std::span<const TrayRoom> rooms, std::string_view language);

// read_tray_rooms: the rooms of a JSON value, in order, or the JSON
// reader's reason ("invalid type: …, expected a sequence", "missing field
// `id`", "invalid length 1, expected struct TrayRoom with 2 elements", …).
Result<std::vector<TrayRoom>> read_tray_rooms(const Json& value);

// keep_tray_rooms: the rooms whose id is 1 to 399 bytes and whose label is
// not empty, in order; the others are dropped without an error.
std::vector<TrayRoom> keep_tray_rooms(std::vector<TrayRoom> rooms);

// tray_room_of: the room id of a menu item id ("room:<id>"), else nothing.
std::optional<std::string_view> tray_room_of(std::string_view item_id);

// tray_rooms (sync command): `rooms` room list, `unread` optional u32.
// Replaces the tray menu and hands the badge refresh (unread, else the
// number of rooms kept) to the main thread; replies null. Failure: the
// argument errors, "메뉴 막대 마크가 없습니다" without a tray icon, or the
// menu's own error text.
ipc::CommandResult tray_rooms(ipc::Invocation& inv);

}  // namespace velquin::shell
