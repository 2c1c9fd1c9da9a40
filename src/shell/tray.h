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

// The longest room label the menu shows, in bytes. A menu entry of 256
// bytes (85 Korean syllables, 256 Latin letters) already spans a screen;
// no room name needs more, and five such labels keep the menu's D-Bus
// messages at a few kilobytes, far below what the bus takes.
inline constexpr std::size_t kTrayLabelMaxBytes = 256;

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

// tray_label: a room label as the menu shows it: each NUL replaced by
// U+FFFD (the toolkit and D-Bus take C strings), a label longer than
// kTrayLabelMaxBytes cut at a character boundary and ending in "…".
std::string tray_label(std::string_view label);

// build_tray_menu: "room:<id>" items for the first five rooms in order,
// the label through tray_label, a separator when any room was passed, then
// "open" and "quit". The id stays as it is, a NUL included: it never goes
// to the desktop, only back to the page in "tray-room".
platform::TrayMenu build_tray_menu(std::span<const TrayRoom> rooms, std::string_view language);

// TrayRoomList: what the menu takes of the page's list. A room is kept
// when its id is 1 to 399 bytes and its label is not empty; the others are
// dropped without an error. It holds the first kTrayRoomsShown kept rooms,
// their labels through tray_label, and how many rooms are kept in all (the
// badge's count).
struct TrayRoomList {
  std::vector<TrayRoom> shown;
  std::size_t kept = 0;
};

// read_tray_rooms: reads every element of a JSON value, in order, and keeps
// of it no more than the menu shows; or the JSON reader's reason for the
// first malformed element ("invalid type: …, expected a sequence",
// "missing field `id`", "invalid length 1, expected struct TrayRoom with 2
// elements", …), wherever it stands.
Result<TrayRoomList> read_tray_rooms(const Json& value);

// tray_room_of: the room id of a menu item id ("room:<id>"), else nothing.
std::optional<std::string_view> tray_room_of(std::string_view item_id);

// tray_rooms (sync command): `rooms` room list, `unread` optional u32.
// Replaces the tray menu and hands the badge refresh (unread, else the
// number of rooms kept) to the main thread; replies null. Failure: the
// argument errors, "메뉴 막대 마크가 없습니다" without a tray icon, or the
// menu's own error text.
ipc::CommandResult tray_rooms(ipc::Invocation& inv);

}  // namespace velquin::shell
