#include "shell/tray.h"

#include <cstdlib>
#include <limits>

#include "common/format.h"
#include "common/utf8.h"
#include "ipc/args.h"
#include "shell/tray_badge.h"

namespace velquin::shell {
namespace {

constexpr std::size_t kMaxRoomId = 399;
constexpr std::string_view kRoomPrefix = "room:";

std::string type_reason(const Json& v, std::string_view expected) {
  return format_msg("invalid type: {}, expected {}", ipc::describe(v), expected);
}

Result<const std::string*> room_text(const Json& v) {
  if (!v.is_string()) return error(type_reason(v, "a string"));
  return &v.get_ref<const std::string&>();
}

// A room where it stands in the value, not copied.
struct RoomRef {
  const std::string* id = nullptr;
  const std::string* label = nullptr;
};

bool kept(const RoomRef& room) {
  return !room.id->empty() && room.id->size() <= kMaxRoomId && !room.label->empty();
}

// One element, read as the JSON reader reads a two-field record: an
// object by its members in document order, an array by position.
Result<RoomRef> read_room(const Json& v) {
  if (v.is_array()) {
    constexpr std::string_view two = "struct TrayRoom with 2 elements";
    if (v.empty()) return error(format_msg("invalid length 0, expected {}", two));
    auto id = room_text(v[0]);
    if (!id) return error(std::move(id).error());
    if (v.size() < 2) return error(format_msg("invalid length 1, expected {}", two));
    auto label = room_text(v[1]);
    if (!label) return error(std::move(label).error());
    if (v.size() > 2)
      return error(format_msg("invalid length {}, expected fewer elements in array",
                              std::to_string(v.size())));
    return RoomRef{*id, *label};
  }
  if (!v.is_object()) return error(type_reason(v, "struct TrayRoom"));
  RoomRef room;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const bool is_id = it.key() == "id";
    if (!is_id && it.key() != "label") continue;
    auto text = room_text(*it);
    if (!text) return error(std::move(text).error());
    (is_id ? room.id : room.label) = *text;
  }
  if (room.id == nullptr) return error("missing field `id`");
  if (room.label == nullptr) return error("missing field `label`");
  return room;
}

}  // namespace

std::string preferred_language() {
  if (const char* l = std::getenv("LANGUAGE"); l != nullptr) {
    std::string_view list = l;
    // The first non-empty entry of the colon-separated list.
    while (!list.empty()) {
      std::string_view first = list.substr(0, list.find(':'));
      if (!first.empty()) return std::string(first);
      list.remove_prefix(std::min(list.size(), first.size() + 1));
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v != nullptr && *v != 0) return v;
  return {};
}

TrayLabels tray_labels(std::string_view language) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (language.size() >= 2 && lower(language[0]) == 'k' && lower(language[1]) == 'o')
    return {"Velquin 열기", "끝내기"};
  return {"Open Velquin", "Quit Velquin"};
}

std::string tray_label(std::string_view label) {
  return desktop_text(label, kTrayLabelMaxBytes);
}

platform::TrayMenu build_tray_menu(std::span<const TrayRoom> rooms, std::string_view language) {
  using Item = platform::TrayMenuItem;
  const TrayLabels labels = tray_labels(language);
  platform::TrayMenu menu;
  for (std::size_t i = 0; i < rooms.size() && i < kTrayRoomsShown; ++i)
    menu.push_back(
        Item{Item::Kind::item, std::string(kRoomPrefix) + rooms[i].id, tray_label(rooms[i].label)});
  if (!rooms.empty()) menu.push_back(Item{Item::Kind::separator, {}, {}});
  menu.push_back(Item{Item::Kind::item, "open", std::string(labels.open)});
  menu.push_back(Item{Item::Kind::item, "quit", std::string(labels.quit)});
  return menu;
}

Result<TrayRoomList> read_tray_rooms(const Json& value) {
  if (!value.is_array()) return error(type_reason(value, "a sequence"));
  // Every element is checked, since one malformed anywhere fails the call,
  // and counted; only the shown ones are copied, their labels cut first.
  TrayRoomList list;
  for (const Json& element : value) {
    auto room = read_room(element);
    if (!room) return error(std::move(room).error());
    if (!kept(*room)) continue;
    if (list.kept++ < kTrayRoomsShown) list.shown.push_back({*room->id, tray_label(*room->label)});
  }
  return list;
}

std::optional<std::string_view> tray_room_of(std::string_view item_id) {
  if (!item_id.starts_with(kRoomPrefix)) return std::nullopt;
  return item_id.substr(kRoomPrefix.size());
}

ipc::CommandResult tray_rooms(ipc::Invocation& inv) {
  ipc::Args args(inv);
  // Read in place: the list may be long, and the menu needs five rooms.
  auto rooms_json = args.array_ref("rooms");
  if (!rooms_json) return error(std::move(rooms_json).error());
  auto rooms = read_tray_rooms(**rooms_json);
  if (!rooms) return error(ipc::arg_error("rooms", inv.cmd, rooms.error()));
  auto unread = args.opt_u32("unread");
  if (!unread) return error(std::move(unread).error());

  std::shared_ptr<platform::Tray> tray =
      inv.app != nullptr ? inv.app->state().get<platform::Tray>() : nullptr;
  if (!tray || tray->id() != kTrayId) return error("메뉴 막대 마크가 없습니다");

  if (auto r = tray->set_menu(build_tray_menu(rooms->shown, preferred_language())); !r)
    return error(std::move(r).error());

  // All kept rooms count, also those beyond the five shown.
  const std::uint32_t count = unread->value_or(static_cast<std::uint32_t>(
      std::min<std::size_t>(rooms->kept, std::numeric_limits<std::uint32_t>::max())));
  ipc::App* app = inv.app;
  app->run_on_main([app, count] { refresh_tray_badge(*app, count); });
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::shell
