#include "shell/tray.h"

#include <cstdlib>
#include <limits>

#include "common/format.h"
#include "ipc/args.h"
#include "shell/tray_badge.h"

namespace velquin::shell {
namespace {

constexpr std::size_t kMaxRoomId = 399;
constexpr std::string_view kRoomPrefix = "room:";

std::string type_reason(const Json& v, std::string_view expected) {
  return format_msg("invalid type: {}, expected {}", ipc::describe(v), expected);
}

Result<std::string> room_text(const Json& v) {
  if (!v.is_string()) return error(type_reason(v, "a string"));
  return v.get<std::string>();
}

// One element, read as the JSON reader reads a two-field record: an
// object by its members in document order, an array by position.
Result<TrayRoom> read_room(const Json& v) {
  TrayRoom room;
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
    return TrayRoom{std::move(*id), std::move(*label)};
  }
  if (!v.is_object()) return error(type_reason(v, "struct TrayRoom"));
  bool have_id = false, have_label = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() != "id" && it.key() != "label") continue;
    auto text = room_text(*it);
    if (!text) return error(std::move(text).error());
    if (it.key() == "id") {
      room.id = std::move(*text);
      have_id = true;
    } else {
      room.label = std::move(*text);
      have_label = true;
    }
  }
  if (!have_id) return error("missing field `id`");
  if (!have_label) return error("missing field `label`");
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

platform::TrayMenu build_tray_menu(std::span<const TrayRoom> rooms, std::string_view language) {
  using Item = platform::TrayMenuItem;
  const TrayLabels labels = tray_labels(language);
  platform::TrayMenu menu;
  for (std::size_t i = 0; i < rooms.size() && i < kTrayRoomsShown; ++i)
    menu.push_back(Item{Item::Kind::item, std::string(kRoomPrefix) + rooms[i].id, rooms[i].label});
  if (!rooms.empty()) menu.push_back(Item{Item::Kind::separator, {}, {}});
  menu.push_back(Item{Item::Kind::item, "open", std::string(labels.open)});
  menu.push_back(Item{Item::Kind::item, "quit", std::string(labels.quit)});
  return menu;
}

Result<std::vector<TrayRoom>> read_tray_rooms(const Json& value) {
  if (!value.is_array()) return error(type_reason(value, "a sequence"));
  std::vector<TrayRoom> rooms;
  rooms.reserve(value.size());
  for (const Json& element : value) {
    auto room = read_room(element);
    if (!room) return error(std::move(room).error());
    rooms.push_back(std::move(*room));
  }
  return rooms;
}

std::vector<TrayRoom> keep_tray_rooms(std::vector<TrayRoom> rooms) {
  std::erase_if(rooms, [](const TrayRoom& r) {
    return r.id.empty() || r.id.size() > kMaxRoomId || r.label.empty();
  });
  return rooms;
}

std::optional<std::string_view> tray_room_of(std::string_view item_id) {
  if (!item_id.starts_with(kRoomPrefix)) return std::nullopt;
  return item_id.substr(kRoomPrefix.size());
}

ipc::CommandResult tray_rooms(ipc::Invocation& inv) {
  ipc::Args args(inv);
  auto rooms_json = args.value("rooms");
  if (!rooms_json) return error(std::move(rooms_json).error());
  auto rooms = read_tray_rooms(*rooms_json);
  if (!rooms) return error(ipc::arg_error("rooms", inv.cmd, rooms.error()));
  auto unread = args.opt_u32("unread");
  if (!unread) return error(std::move(unread).error());

  std::shared_ptr<platform::Tray> tray =
      inv.app != nullptr ? inv.app->state().get<platform::Tray>() : nullptr;
  if (!tray || tray->id() != kTrayId) return error("메뉴 막대 마크가 없습니다");

  const std::vector<TrayRoom> kept = keep_tray_rooms(std::move(*rooms));
  if (auto r = tray->set_menu(build_tray_menu(kept, preferred_language())); !r)
    return error(std::move(r).error());

  // All kept rooms count, also those beyond the five shown.
  const std::uint32_t count = unread->value_or(static_cast<std::uint32_t>(
      std::min<std::size_t>(kept.size(), std::numeric_limits<std::uint32_t>::max())));
  ipc::App* app = inv.app;
  app->run_on_main([app, count] { refresh_tray_badge(*app, count); });
  return ipc::Reply(Json(nullptr));
}

}  // namespace velquin::shell
