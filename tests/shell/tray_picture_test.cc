// The tray's pictures as a panel shows them: square, scaled into a slot of
// 22 pixels, on dark and light panels. Copies are kept in <build>/e2e/ to
// be looked at: the badges of 1, 42 and "99+" at the picture's own size
// and at 22 pixels, the icon plain and badged on a dark and a light panel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "shell/tray.h"
#include "shell/tray_badge.h"

namespace velquin::shell {
namespace {

namespace fs = std::filesystem;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;  // not premultiplied
};

Surface decode(const std::vector<std::uint8_t>& png) {
  struct Reader {
    const std::vector<std::uint8_t>* png;
    std::size_t at = 0;
  } reader{&png};
  return Surface(cairo_image_surface_create_from_png_stream(
      [](void* p, unsigned char* out, unsigned int n) {
        auto* r = static_cast<Reader*>(p);
        if (r->png->size() - r->at < n) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->png->data() + r->at, n);
        r->at += n;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader));
}

Rgba pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  std::uint32_t px;
  std::memcpy(&px, cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4,
              4);
  const double a = (px >> 24) / 255.0;
  if (a == 0) return {};
  auto c = [&](int shift) { return ((px >> shift) & 255) / 255.0 / a; };
  return {c(16), c(8), c(0), a};
}

double luminance(const Rgba& c) {
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// on_panel: the picture scaled to a slot of side pixels, over a panel of
// that grey, as a host draws it.
Surface on_panel(cairo_surface_t* picture, int side, double grey) {
  Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side));
  cairo_t* cr = cairo_create(out.get());
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_paint(cr);
  const double k = static_cast<double>(side) / cairo_image_surface_get_width(picture);
  cairo_scale(cr, k, k);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  return out;
}

// Box: a bounding box of pixels [x0, x1) x [y0, y1); empty when x0 >= x1.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

template <class Pred>
Box bounds(cairo_surface_t* s, Pred pred) {
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  Box b{w, h, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (pred(pixel(s, x, y))) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

fs::path shots() {
  const fs::path dir = fs::path(VELQUIN_BIN_DIR).parent_path() / "e2e";
  fs::create_directories(dir);
  return dir;
}

void keep(cairo_surface_t* s, const std::string& name) {
  EXPECT_EQ(cairo_surface_write_to_png(s, (shots() / name).c_str()), CAIRO_STATUS_SUCCESS);
}

// A picture of the embedded icon, with the badge of that count as the tray
// lays it out.
struct Drawn {
  platform::BadgeDrawing badge;
  Surface picture;
};

Drawn draw(std::uint32_t count) {
  auto canvas = platform::tray_canvas(tray_icon_png());
  EXPECT_TRUE(canvas) << canvas.error();
  const std::string text = *badge_text(count);
  const BadgeLayout l = badge_layout(text.size(), canvas->height, canvas->image_width,
                                     canvas->width, canvas->flipped, canvas->fixed_width);
  const platform::BadgeDrawing badge{text, l.length, l.x, l.y, l.w, l.h};
  auto png = platform::render_tray_picture(tray_icon_png(), badge);
  EXPECT_TRUE(png) << png.error();
  return {badge, decode(*png)};
}

// blank: a PNG as large as the embedded icon with nothing drawn, so that
// a picture made from it holds the badge alone.
std::vector<std::uint8_t> blank_icon() {
  Surface icon = decode({tray_icon_png().begin(), tray_icon_png().end()});
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                       cairo_image_surface_get_width(icon.get()),
                                       cairo_image_surface_get_height(icon.get())));
  std::vector<std::uint8_t> out;
  cairo_surface_write_to_png_stream(
      s.get(),
      [](void* p, const unsigned char* data, unsigned int n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(p);
        o->insert(o->end(), data, data + n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

bool red(const Rgba& c) {
  return c.a > 0.9 && c.r > 0.8 && c.g < 0.4 && c.b < 0.4;
}

// A panel's slot squeezes a wide picture, so the badge must go inside a
// square picture, over the icon's upper right, and its text must still
// read when the picture is scaled to 22 pixels.
TEST(TrayPicture, BadgeInsideTheSquareReadableAt22Pixels) {
  auto plain = platform::render_tray_picture(tray_icon_png());
  ASSERT_TRUE(plain) << plain.error();
  Surface p = decode(*plain);
  const int side = cairo_image_surface_get_width(p.get());
  EXPECT_EQ(cairo_image_surface_get_height(p.get()), side);
  const double k = side / platform::kTraySlotPoints;
  const std::vector<std::uint8_t> blank = blank_icon();

  const struct {
    std::uint32_t count;
    double x, w;  // the box, in points of the 22-point slot
  } cases[] = {{1, 10, 11}, {42, 5, 16}, {250, 0, 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Drawn d = draw(c.count);
    const platform::BadgeDrawing& b = d.badge;
    EXPECT_EQ(cairo_image_surface_get_width(d.picture.get()), side);
    EXPECT_EQ(cairo_image_surface_get_height(d.picture.get()), side);
    EXPECT_EQ((std::vector<double>{b.length, b.x, b.y, b.w, b.h}),
              (std::vector<double>{22, c.x, 2, c.w, 11}));

    // The red box where it was laid out, inside the picture.
    const Box box = bounds(d.picture.get(), red);
    EXPECT_NEAR(box.x0, b.x * k, 1);
    EXPECT_NEAR(box.x1, (b.x + b.w) * k, 1);
    EXPECT_NEAR(box.y0, b.y * k, 1);
    EXPECT_NEAR(box.y1, (b.y + b.h) * k, 1);
    EXPECT_LT(box.x1, side);

    // The white text centred on the box both ways.
    auto only = platform::render_tray_picture(blank, b);
    ASSERT_TRUE(only) << only.error();
    Surface badge = decode(*only);
    const Box text = bounds(badge.get(), [](const Rgba& px) {
      return px.a > 0.9 && std::min({px.r, px.g, px.b}) > 0.7;
    });
    ASSERT_GT(text.width(), 0);
    EXPECT_NEAR(text.x0 + text.x1, box.x0 + box.x1, 3);
    EXPECT_NEAR(text.y0 + text.y1, box.y0 + box.y1, 3);
    EXPECT_GE(text.x0, box.x0);
    EXPECT_LE(text.x1, box.x1);

    // At 22 pixels the digits stand 5 pixels or more high in a box of 11
    // and each character keeps 3 pixels or more of width.
    Surface small = on_panel(badge.get(), 22, 0.17);
    const Box box22 = bounds(small.get(), red);
    const Box text22 = bounds(small.get(), [](const Rgba& px) { return px.g > 0.6; });
    EXPECT_NEAR(box22.height(), 11, 1);
    EXPECT_GE(text22.height(), 5);
    EXPECT_GE(text22.width(), 3 * static_cast<int>(b.text.size()));
  }
}

// Nothing recolours the icon for the panel: it must stand out on dark and
// light panels alike, all round its shape, plain and with a badge.
TEST(TrayPicture, IconStandsOutOnDarkAndLightPanels) {
  Surface shape = decode({tray_icon_png().begin(), tray_icon_png().end()});
  auto plain = platform::render_tray_picture(tray_icon_png());
  ASSERT_TRUE(plain) << plain.error();
  Surface p = decode(*plain);
  const int side = cairo_image_surface_get_width(p.get());
  const int dx = (side - cairo_image_surface_get_width(shape.get())) / 2;
  const int dy = (side - cairo_image_surface_get_height(shape.get())) / 2;
  Box glyph = bounds(shape.get(), [](const Rgba& px) { return px.a >= 0.5; });
  glyph = {glyph.x0 + dx, glyph.y0 + dy, glyph.x1 + dx, glyph.y1 + dy};
  Drawn badged = draw(42);

  for (const auto& [name, grey] :
       {std::pair{"dark", 0x2b / 255.0}, std::pair{"light", 0xf0 / 255.0}}) {
    SCOPED_TRACE(name);
    auto stands_out = [grey = grey](const Rgba& px) {
      return std::abs(luminance(px) - grey) >= 0.35;
    };
    Surface big = on_panel(p.get(), side, grey);
    // Along every row of the shape, its left and right ends show.
    const int shape_w = cairo_image_surface_get_width(shape.get());
    for (int y = glyph.y0; y < glyph.y1; ++y) {
      int left = side, right = -1;
      for (int x = 0; x < shape_w; ++x) {
        if (pixel(shape.get(), x, y - dy).a < 0.5) continue;
        left = std::min(left, x + dx);
        right = std::max(right, x + dx);
      }
      if (right < 0) continue;
      auto shows_near = [&](int at) {
        for (int x = std::max(at - 3, 0); x <= std::min(at + 3, side - 1); ++x)
          if (stands_out(pixel(big.get(), x, y))) return true;
        return false;
      };
      EXPECT_TRUE(shows_near(left)) << "row " << y << ", left end";
      EXPECT_TRUE(shows_near(right)) << "row " << y << ", right end";
    }
    // Scaled into the slot, the part that stands out spans the shape.
    for (cairo_surface_t* picture : {p.get(), badged.picture.get()}) {
      Surface small = on_panel(picture, 22, grey);
      const Box seen = bounds(small.get(), stands_out);
      const double k = 22.0 / side;
      EXPECT_NEAR(seen.x0, glyph.x0 * k, 1.5);
      EXPECT_NEAR(seen.x1, glyph.x1 * k, 1.5);
      EXPECT_NEAR(seen.y1, glyph.y1 * k, 1.5);
    }
  }
}

TEST(TrayPicture, AnIconThatIsNoPngIsAnError) {
  const std::uint8_t not_png[] = {1, 2, 3};
  EXPECT_FALSE(platform::tray_canvas(not_png));
  EXPECT_FALSE(platform::render_tray_picture(not_png));
  EXPECT_FALSE(
      platform::render_tray_picture(not_png, platform::BadgeDrawing{"1", 22, 10, 2, 11, 11}));
}

TEST(TrayPicture, Keep) {
  for (std::uint32_t count : {1u, 42u, 250u}) {
    Drawn d = draw(count);
    std::string name = d.badge.text == "99+" ? "99plus" : d.badge.text;
    keep(d.picture.get(), "tray-badge-" + name + "-64.png");
    keep(on_panel(d.picture.get(), 22, 0.17).get(), "tray-badge-" + name + "-22.png");
  }
  auto plain = platform::render_tray_picture(tray_icon_png());
  ASSERT_TRUE(plain);
  Surface p = decode(*plain);
  Drawn b = draw(42);
  for (auto [panel, grey] : {std::pair{"dark", 0x2b / 255.0}, std::pair{"light", 0xf0 / 255.0}}) {
    for (int side : {64, 22}) {
      const std::string size = std::to_string(side);
      keep(on_panel(p.get(), side, grey).get(),
           "tray-icon-on-" + std::string(panel) + "-" + size + ".png");
      keep(on_panel(b.picture.get(), side, grey).get(),
           "tray-badge-42-on-" + std::string(panel) + "-" + size + ".png");
    }
  }
}

}  // namespace
}  // namespace velquin::shell
