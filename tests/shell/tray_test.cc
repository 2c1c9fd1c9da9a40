// The tray menu, its labels by language, the room list that tray_rooms
// reads and keeps, and the command's argument errors through the router.
#include "shell/tray.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "shell/routed_app.h"
#include "shell/router.h"
#include "vault/memory_store.h"

namespace velquin::shell {
namespace {

using Item = platform::TrayMenuItem;

// The item a room becomes in the menu: its id is the room's id behind the prefix "room:", which
// tray_room_of takes off again when an item is picked.
Item room_item(std::string id, std::string text) {
  return Item{Item::Kind::item, "room:" + id, std::move(text)};
}
// The separator has neither id nor text; kOpen and kQuit carry the English labels, which every
// language but Korean gets.
const Item kSeparator{Item::Kind::separator, {}, {}};
const Item kOpen{Item::Kind::item, "open", "Open Velquin"};
const Item kQuit{Item::Kind::item, "quit", "Quit Velquin"};

// One language string and whether the labels for it must come out in Korean.
struct LanguageCase {
  const char* language;
  bool korean;
};

// Lets the test runner name each case by its language; the quotes make the empty language visible
// in the output.
void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << '"' << c.language << '"';
}

class Labels : public ::testing::TestWithParam<LanguageCase> {};

// Judging by the cases, the first two letters decide regardless of case: "kok", "Ko" and
// "ko_KR.UTF-8" give Korean, while "k", "en-KR", "C" and the empty string give English.
TEST_P(Labels, FollowTheFirstTwoLetters) {
  const TrayLabels l = tray_labels(GetParam().language);
  if (GetParam().korean) {
    EXPECT_EQ(l.open, "Velquin 열기");
    EXPECT_EQ(l.quit, "끝내기");
  } else {
    EXPECT_EQ(l.open, "Open Velquin");
    EXPECT_EQ(l.quit, "Quit Velquin");
  }
}

INSTANTIATE_TEST_SUITE_P(Tray, Labels,
                         ::testing::Values(LanguageCase{"ko-KR", true}, LanguageCase{"KO", true},
                                           LanguageCase{"kok", true},
                                           LanguageCase{"ko_KR.UTF-8", true},
                                           LanguageCase{"Ko", true}, LanguageCase{"en-KR", false},
                                           LanguageCase{"k", false}, LanguageCase{"", false},
                                           LanguageCase{"C", false}, LanguageCase{"POSIX", false}));

// The environment's language variables, in the order they count.
struct EnvCase {
  // Each optional is one variable's value: nullopt means the variable is unset, which is not the
  // same as set to the empty string.
  const char* name;
  std::optional<std::string> language, lc_all, lc_messages, lang;
  std::string want;
};

void PrintTo(const EnvCase& c, std::ostream* os) {
  *os << c.name;
}

class PreferredLanguage : public ::testing::TestWithParam<EnvCase> {
 protected:
  // Keeps the values of the variables that were set before the test, so TearDown can put them back
  // after clearing all four.
  void SetUp() override {
    for (const char* v : kVars)
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  static constexpr const char* kVars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_P(PreferredLanguage, FirstSetVariableCounts) {
  const EnvCase& c = GetParam();
  // Kept in the same order as kVars, so index i sets or unsets the variable kVars[i].
  const std::optional<std::string>* values[] = {&c.language, &c.lc_all, &c.lc_messages, &c.lang};
  for (int i = 0; i < 4; ++i) {
    if (*values[i])
      setenv(kVars[i], (*values[i])->c_str(), 1);
    else
      unsetenv(kVars[i]);
  }
  // By the cases below, LANGUAGE is a colon list whose first non-empty entry counts (":en:ko"
  // gives "en"), and a variable set to empty is passed over for the next in line, as in lang_last.
  EXPECT_EQ(preferred_language(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Tray, PreferredLanguage,
    ::testing::Values(
        EnvCase{"none", {}, {}, {}, {}, ""},
        EnvCase{"language_list_first", "ko_KR:en_US", "en_US.UTF-8", {}, "en_US.UTF-8", "ko_KR"},
        EnvCase{"language_list_skips_empty", ":en:ko", {}, {}, {}, "en"},
        EnvCase{
            "empty_language_falls_through", "", "ko_KR.UTF-8", {}, "en_US.UTF-8", "ko_KR.UTF-8"},
        EnvCase{"lc_all_before_lc_messages", {}, "en_GB.UTF-8", "ko_KR.UTF-8", {}, "en_GB.UTF-8"},
        EnvCase{"lc_messages_before_lang", {}, {}, "ko_KR.UTF-8", "en_US.UTF-8", "ko_KR.UTF-8"},
        EnvCase{"lang_last", {}, "", "", "ko_KR.UTF-8", "ko_KR.UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no rooms the menu is just Open and Quit, with no separator; seven rooms give r1 to r5 only,
// then the separator, Open and Quit.
TEST(TrayMenu, RoomsSeparatorOpenQuit) {
  EXPECT_EQ(build_tray_menu({}, "en"), (platform::TrayMenu{kOpen, kQuit}));
  const std::vector<TrayRoom> one = {{"a", "  "}};
  EXPECT_EQ(build_tray_menu(one, "en"),
            (platform::TrayMenu{room_item("a", "  "), kSeparator, kOpen, kQuit}));
  std::vector<TrayRoom> seven;
  for (int i = 1; i <= 7; ++i)
    seven.push_back({"r" + std::to_string(i), "Room " + std::to_string(i)});
  platform::TrayMenu want;
  for (int i = 1; i <= 5; ++i)
    want.push_back(room_item("r" + std::to_string(i), "Room " + std::to_string(i)));
  want.insert(want.end(), {kSeparator, kOpen, kQuit});
  EXPECT_EQ(build_tray_menu(seven, "en"), want);
  // The same id twice gives two items; labels are shown as they are.
  const std::vector<TrayRoom> twice = {{"x", "<b>one</b>"}, {"x", "two"}};
  // Two rooms with the same id give two items, and markup in a label passes through untouched;
  // index 3 is Open, after two rooms and the separator, in Korean for "ko_KR".
  EXPECT_EQ(build_tray_menu(twice, "ko_KR")[1], room_item("x", "two"));
  EXPECT_EQ(build_tray_menu(twice, "ko_KR")[0].text, "<b>one</b>");
  EXPECT_EQ(build_tray_menu(twice, "ko_KR")[3].text, "Velquin 열기");
}

TEST(TrayMenu, RoomOfItemIds) {
  // Only the exact lowercase prefix "room:" counts; all that follows it is the room's id, even
  // when empty or holding more colons.
  EXPECT_EQ(tray_room_of("room:"), std::optional<std::string_view>(""));
  EXPECT_EQ(tray_room_of("room:a:b"), std::optional<std::string_view>("a:b"));
  for (const char* other : {"open", "Open", "QUIT", "room", "rooms:1", "Room:1", ""})
    EXPECT_EQ(tray_room_of(other), std::nullopt) << other;
}

// A JSON list of rooms given as {"id", "label"} objects.
Json room_list(const std::vector<TrayRoom>& rooms) {
  // Builds the object form; read_tray_rooms also takes two-element arrays.
  Json list = Json::array();
  for (const TrayRoom& r : rooms) list.push_back({{"id", r.id}, {"label", r.label}});
  return list;
}

// An id is kept at 1 to 399 bytes: 133 three-byte syllables make 399 and stay, 134 make 402 and
// go. A label is dropped only when empty, so one of spaces stays.
TEST(TrayRooms, KeepsIdsOfOneTo399BytesAndNonEmptyLabels) {
  const std::string three = "가";  // three bytes of UTF-8
  std::string id133, id134;
  for (int i = 0; i < 133; ++i) id133 += three;
  id134 = id133 + three;
  const std::vector<TrayRoom> in = {
      {"", "no id"},        {std::string(399, 'a'), "399"}, {std::string(400, 'b'), "400"},
      {id133, "133 chars"}, {id134, "134 chars"},           {"empty label", ""},
      {"spaces", "   "},
  };
  const std::vector<TrayRoom> want = {
      {std::string(399, 'a'), "399"}, {id133, "133 chars"}, {"spaces", "   "}};
  auto list = read_tray_rooms(room_list(in));
  ASSERT_TRUE(list) << list.error();
  // kept counts the three rooms that passed, not the seven given.
  EXPECT_EQ(list->shown, want);
  EXPECT_EQ(list->kept, 3u);
}

// Objects ignore extra fields such as "unread" and any key order; with "label" given twice, the
// later value "D" is the one read.
TEST(TrayRooms, ReadsObjectsAndPairs) {
  auto rooms = read_tray_rooms(Json::parse(
      R"([{"id":"a","label":"A","unread":3},["b","B"],{"label":"C","id":"c"},{"id":"d","label":"x","label":"D"}])"));
  ASSERT_TRUE(rooms) << rooms.error();
  const std::vector<TrayRoom> want = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}};
  EXPECT_EQ(rooms->shown, want);
  EXPECT_EQ(rooms->kept, 4u);
}

// Only the five shown rooms are taken, but every room kept counts and those
// dropped do not.
TEST(TrayRooms, KeepsFiveAndCountsTheRest) {
  // Every tenth room from index 3 has an empty id and is dropped, which is 200 of the 2000,
  // leaving 1800 kept and r3 missing from the five shown.
  std::vector<TrayRoom> in;
  for (int i = 0; i < 2000; ++i)
    in.push_back({i % 10 == 3 ? std::string() : "r" + std::to_string(i), "Room"});
  auto rooms = read_tray_rooms(room_list(in));
  ASSERT_TRUE(rooms) << rooms.error();
  const std::vector<TrayRoom> want = {
      {"r0", "Room"}, {"r1", "Room"}, {"r2", "Room"}, {"r4", "Room"}, {"r5", "Room"}};
  EXPECT_EQ(rooms->shown, want);
  EXPECT_EQ(rooms->kept, 1800u);
}

// The menu shows what a desktop can take: a NUL would end the label, and a
// label of megabytes outgrows the bus's messages.
TEST(TrayRooms, LabelsCleanedAndBounded) {
  // A label longer than 256 bytes is cut to at most 253 bytes plus the three-byte ellipsis, at a
  // character boundary: 84 syllables are 252 bytes, while 85 would be 255. A NUL becomes U+FFFD.
  std::string syllables;
  for (int i = 0; i < 1000; ++i) syllables += "가";
  std::string cut_syllables;
  for (int i = 0; i < 84; ++i) cut_syllables += "가";
  const struct {
    std::string label, shown;
  } cases[] = {
      {std::string("T\0hidden", 8), "T\uFFFDhidden"},
      {std::string(1, '\0'), "\uFFFD"},
      {std::string(256, 'a'), std::string(256, 'a')},
      {std::string(257, 'a'), std::string(253, 'a') + "…"},
      {syllables, cut_syllables + "…"},
      {std::string(28'000'000, 'x'), std::string(253, 'x') + "…"},
  };
  for (const auto& c : cases) {
    // The id holds a NUL and the label's length, so each case gets its own id and shows that a NUL
    // in an id survives the read.
    const std::string id = std::string("id\0", 3) + std::to_string(c.label.size());
    auto rooms = read_tray_rooms(room_list({{id, c.label}}));
    ASSERT_TRUE(rooms) << rooms.error();
    ASSERT_EQ(rooms->shown.size(), 1u);
    EXPECT_EQ(rooms->shown[0].label, c.shown) << c.label.size();
    // The id is not cut or cleaned: it must come back as it went.
    EXPECT_EQ(rooms->shown[0].id, id);
    // build_tray_menu gives a room the same label however it got it.
    const std::vector<TrayRoom> raw = {{id, c.label}};
    // Given the raw label, build_tray_menu cleans and cuts it just as the read does.
    EXPECT_EQ(build_tray_menu(raw, "en")[0], room_item(id, c.shown)) << c.label.size();
  }
}

// A JSON input and the exact error text read_tray_rooms must give for it.
struct ReadError {
  const char* name;
  const char* json;
  const char* reason;
};

void PrintTo(const ReadError& c, std::ostream* os) {
  *os << c.name;
}

class RoomReadErrors : public ::testing::TestWithParam<ReadError> {};

TEST_P(RoomReadErrors, NameTheReason) {
  auto rooms = read_tray_rooms(Json::parse(GetParam().json));
  ASSERT_FALSE(rooms);
  EXPECT_EQ(rooms.error(), GetParam().reason);
}

// The last three cases show that one bad element anywhere fails the whole read, even after five
// rooms are already shown or after rooms that were dropped.
INSTANTIATE_TEST_SUITE_P(
    Tray, RoomReadErrors,
    ::testing::Values(
        ReadError{"null", "null", "invalid type: null, expected a sequence"},
        ReadError{"object", R"({"id":"a","label":"b"})", "invalid type: map, expected a sequence"},
        ReadError{"text_element", R"(["ab"])",
                  R"(invalid type: string "ab", expected struct TrayRoom)"},
        ReadError{"number_element", "[7]", "invalid type: integer `7`, expected struct TrayRoom"},
        ReadError{"no_id_first", R"([{}])", "missing field `id`"},
        ReadError{"no_label", R"([{"id":"a"}])", "missing field `label`"},
        ReadError{"empty_pair", "[[]]",
                  "invalid length 0, expected struct TrayRoom with 2 elements"},
        ReadError{"short_pair", R"([["a"]])",
                  "invalid length 1, expected struct TrayRoom with 2 elements"},
        ReadError{"long_pair", R"([["a","b","c"]])",
                  "invalid length 3, expected fewer elements in array"},
        ReadError{"id_number", R"([{"id":1,"label":"b"}])",
                  "invalid type: integer `1`, expected a string"},
        ReadError{"label_null", R"([{"id":"a","label":null}])",
                  "invalid type: null, expected a string"},
        ReadError{"pair_label_bool", R"([["a",true]])",
                  "invalid type: boolean `true`, expected a string"},
        ReadError{"bad_after_good", R"([["a","b"],{"id":"c"}])", "missing field `label`"},
        ReadError{"bad_after_six_shown",
                  R"([["a","b"],["c","d"],["e","f"],["g","h"],["i","j"],["k","l"],{"id":5}])",
                  "invalid type: integer `5`, expected a string"},
        ReadError{"bad_after_dropped", R"([["","b"],["a",""],[1,"x"]])",
                  "invalid type: integer `1`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// tray_rooms through the router of the headless runner, which has no tray.
class TrayRoomsCommand : public test::RoutedApp {
 protected:
  // A route that is missing becomes the error "not routed", so a case fails on its text rather
  // than crashing.
  ipc::CommandResult call(std::variant<Json, pelk::Bytes> payload) {
    auto result = route("tray_rooms", std::move(payload));
    if (!result) return error(std::string("not routed"));
    // A sync command has replied before the router returns.
    EXPECT_EQ(result->wait_for(std::chrono::seconds(0)), std::future_status::ready);
    return result->get();
  }
};

// The rooms are checked before unread: with bad rooms and an unread of -1, the rooms error is the
// one reported. unread must fit an unsigned 32-bit value (4294967295 passes, 4294967296 does not),
// and null or absent is accepted.
TEST_F(TrayRoomsCommand, ArgumentsFirstThenTheTray) {
  const struct {
    const char* payload;
    std::string want;
  } cases[] = {
      {"{}",
       "invalid args `rooms` for command `tray_rooms`: command tray_rooms missing required "
       "key rooms"},
      {R"({"rooms":null})",
       "invalid args `rooms` for command `tray_rooms`: invalid type: null, expected a sequence"},
      {R"({"rooms":[["x"]],"unread":-1})",
       "invalid args `rooms` for command `tray_rooms`: invalid length 1, expected struct "
       "TrayRoom with 2 elements"},
      {R"({"rooms":[],"unread":-1})",
       "invalid args `unread` for command `tray_rooms`: invalid value: integer `-1`, expected "
       "u32"},
      {R"({"rooms":[],"unread":4294967296})",
       "invalid args `unread` for command `tray_rooms`: invalid value: integer `4294967296`, "
       "expected u32"},
      {R"({"rooms":[],"unread":1.5})",
       "invalid args `unread` for command `tray_rooms`: invalid type: floating point `1.5`, "
       "expected u32"},
      {R"({"rooms":[],"unread":"3"})",
       "invalid args `unread` for command `tray_rooms`: invalid type: string \"3\", expected u32"},
      // Valid arguments reach the lookup of the icon, which a runner lacks.
      {R"({"rooms":[],"unread":4294967295})", "메뉴 막대 마크가 없습니다"},
      {R"({"rooms":[{"id":"a","label":"A"}],"unread":null})", "메뉴 막대 마크가 없습니다"},
      {R"({"rooms":[]})", "메뉴 막대 마크가 없습니다"},
  };
  for (const auto& c : cases) {
    ipc::CommandResult r = call(Json::parse(c.payload));
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error(), c.want) << c.payload;
  }
  // A bytes payload has no keys, so the first required key, rooms, is reported.
  ipc::CommandResult raw = call(pelk::Bytes{1, 2});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(),
            "invalid args `rooms` for command `tray_rooms`: command tray_rooms expected a value "
            "for key rooms but the IPC call used a bytes payload");
}

// A tray that keeps the menu it is given and how much heap was in use then.
class MenuTray final : public platform::Tray {
 public:
  // Keeps the last menu it is given; the badge calls do nothing, since this test only looks at the
  // menu.
  const std::string& id() const override { return id_; }
  Result<void> set_menu(const platform::TrayMenu& m) override {
    menu = m;
    // uordblks is the bytes malloc has handed out and not freed, measured while the command's
    // arguments are still alive.
    heap_at_set = mallinfo2().uordblks;
    return {};
  }
  bool on_main_thread() const override { return false; }
  platform::BadgeCanvas badge_canvas() const override { return {}; }
  void show_badge(const platform::BadgeDrawing&) override {}
  void hide_badge() override {}

  platform::TrayMenu menu;
  std::size_t heap_at_set = 0;

 private:
  std::string id_{kTrayId};
};

// A long list is read where it stands: when the menu is set, the heap holds
// the call's arguments and five rooms, not a second copy of the list.
TEST_F(TrayRoomsCommand, ReadsALongListInPlace) {
#if defined(__SANITIZE_ADDRESS__)
  // Skips, since the counts from mallinfo2 would not reflect this test's allocations.
  GTEST_SKIP() << "the sanitizer's allocator keeps no malloc statistics";
#endif
  auto tray = std::make_shared<MenuTray>();
  // With a tray managed in the app's state, the call gets through to set_menu instead of failing
  // on the icon as in the cases above.
  ASSERT_TRUE(app_->state().manage<platform::Tray>(tray));
  Json rooms = Json::array();
  for (int i = 0; i < 200'000; ++i)
    rooms.push_back({{"id", "room-" + std::to_string(i)}, {"label", "Room " + std::to_string(i)}});
  Json payload = {{"rooms", std::move(rooms)}};
  // Taken after the payload is built, so the list itself is not counted; the growth is only what
  // the call allocates up to set_menu.
  const std::size_t before = mallinfo2().uordblks;
  ipc::CommandResult r = call(std::move(payload));
  ASSERT_TRUE(r) << r.error();
  // Eight items are five rooms, the separator, Open and Quit; index 4 is the fifth room, room-4.
  ASSERT_EQ(tray->menu.size(), 8u);
  EXPECT_EQ(tray->menu[4], room_item("room-4", "Room 4"));
  // The list itself takes tens of megabytes.
  const auto grown = static_cast<double>(tray->heap_at_set) - static_cast<double>(before);
  // A second copy of 200,000 rooms would take tens of megabytes, so growth under 4 MB shows the
  // list was read where it stands.
  EXPECT_LT(grown, 4e6);
}

}  // namespace
}  // namespace velquin::shell
