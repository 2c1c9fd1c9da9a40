// The badge's text and layout, its per-thread state, and its picture.
#include "shell/tray_badge.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/tray.h"
#include "shell/tray.h"

namespace velquin::shell {
namespace {

TEST(TrayBadge, Text) {
  const struct {
    std::uint32_t count;
    std::optional<std::string> text;
  } cases[] = {{0, std::nullopt}, {1, "1"},   {7, "7"},     {9, "9"},     {10, "10"},
               {42, "42"},        {99, "99"}, {100, "99+"}, {250, "99+"}, {4294967295u, "99+"}};
  for (const auto& c : cases) EXPECT_EQ(badge_text(c.count), c.text) << c.count;
}

struct LayoutCase {
  const char* name;
  std::size_t n;
  double bh, g, base;
  bool flipped;
  BadgeLayout want;
  bool fixed_width = false;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, Arithmetic) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(badge_layout(c.n, c.bh, c.g, c.base, c.flipped, c.fixed_width), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    TrayBadge, Layout,
    ::testing::Values(
        // An unflipped button of 30 x 22 at the first draw, an image 24 wide.
        LayoutCase{"one_digit", 1, 22, 24, 30, false, {32, 20, 9, 11, 11}},
        LayoutCase{"two_digits", 2, 22, 24, 30, false, {42, 25, 9, 16, 11}},
        LayoutCase{"three_chars", 3, 22, 24, 30, false, {52, 30, 9, 21, 11}},
        // Flipped: 2 below the top, whatever the height.
        LayoutCase{"flipped", 2, 48, 24, 30, true, {42, 25, 2, 16, 11}},
        // Unflipped and lower than 13 points: at the bottom edge.
        LayoutCase{"low_button", 1, 12, 24, 30, false, {32, 20, 0, 11, 11}},
        // A wide base keeps the length; x from the centre rule.
        LayoutCase{"wide_base", 1, 22, 24, 60, false, {60, 34, 9, 11, 11}},
        // x never below 0.
        LayoutCase{"tiny_image", 1, 22, 0, 0, false, {8, 0, 9, 11, 11}},
        // The tray's own canvas: the 64 x 48 artwork at two pixels a point.
        LayoutCase{"wide_canvas", 2, 24, 32, 32, true, {50, 33, 2, 16, 11}},
        // A square slot of 22 keeps its width: the box goes inside,
        // ending 1 before the right edge.
        LayoutCase{"slot_one_digit", 1, 22, 22, 22, true, {22, 10, 2, 11, 11}, true},
        LayoutCase{"slot_three_chars", 3, 22, 22, 22, true, {22, 0, 2, 21, 11}, true},
        // A narrow glyph in the slot: x from the centre rule.
        LayoutCase{"slot_narrow_glyph", 1, 22, 10, 22, true, {22, 8, 2, 11, 11}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A tray that records what the badge asks of it.
class RecordingTray final : public platform::Tray {
 public:
  const std::string& id() const override { return id_; }
  Result<void> set_menu(const platform::TrayMenu&) override { return {}; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  platform::BadgeCanvas badge_canvas() const override {
    return fixed ? platform::BadgeCanvas{22, 22, 22, true, true}
                 : platform::BadgeCanvas{width, 24, 32, true};
  }
  void show_badge(const platform::BadgeDrawing& b) override { shown.push_back(b); }
  void hide_badge() override { ++hidden; }

  double width = 32;
  bool fixed = false;  // a square slot of 22
  std::vector<platform::BadgeDrawing> shown;
  int hidden = 0;

 private:
  std::string id_{kTrayId};
  std::thread::id main_ = std::this_thread::get_id();
};

// Each case runs on a fresh thread: the badge's state is per thread.
template <class F>
void on_new_thread(F f) {
  std::thread(f).join();
}

TEST(TrayBadge, ZeroBeforeAnyBadgeChangesNothing) {
  on_new_thread([] {
    RecordingTray t;
    draw_tray_badge(t, 0);
    EXPECT_EQ(t.hidden, 0);
    EXPECT_TRUE(t.shown.empty());
    draw_tray_badge(t, 3);
    draw_tray_badge(t, 0);
    EXPECT_EQ(t.hidden, 1);
  });
}

TEST(TrayBadge, BaseLengthIsTakenOnce) {
  on_new_thread([] {
    RecordingTray t;
    draw_tray_badge(t, 5);
    t.width = 90;  // what a widened icon would report later
    draw_tray_badge(t, 100);
    ASSERT_EQ(t.shown.size(), 2u);
    EXPECT_EQ(t.shown[0].text, "5");
    EXPECT_EQ(t.shown[0].length, 40);
    EXPECT_EQ(t.shown[1].text, "99+");
    EXPECT_EQ(t.shown[1].length, 60);
  });
}

TEST(TrayBadge, SquareSlotKeepsItsWidth) {
  on_new_thread([] {
    RecordingTray t;
    t.fixed = true;
    draw_tray_badge(t, 5);
    draw_tray_badge(t, 100);
    ASSERT_EQ(t.shown.size(), 2u);
    EXPECT_EQ(t.shown[0].length, 22);
    EXPECT_EQ(t.shown[0].x, 10);
    EXPECT_EQ(t.shown[1].length, 22);
    EXPECT_EQ(t.shown[1].x, 0);
  });
}

TEST(TrayBadge, OffTheTraysThreadNothingIsDrawn) {
  RecordingTray t;  // its thread is this one
  on_new_thread([&] {
    draw_tray_badge(t, 7);
    draw_tray_badge(t, 0);
  });
  EXPECT_TRUE(t.shown.empty());
  EXPECT_EQ(t.hidden, 0);
}

}  // namespace
}  // namespace velquin::shell
