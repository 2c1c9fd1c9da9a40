// The tray over Ayatana AppIndicator (a StatusNotifierItem with its menu
// exported over com.canonical.dbusmenu), and its pictures drawn with cairo.
#include <cairo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <pango/pangocairo.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "common/format.h"
#include "common/random_name.h"
#include "files/io.h"
#include "platform/gobject.h"
#include "platform/tray.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;

// The badge: a red box (the system red of light appearance) with rounded
// ends and white bold text of 8 points.
constexpr double kBadgeRed[3] = {1.0, 59 / 255.0, 48 / 255.0};
constexpr double kBadgeRadius = 5.5;
constexpr double kBadgeFontPoints = 8;
// The icon: its shape in a light grey inside a dark outline of a point
// and a half (a pixel and a half in a slot of 22 pixels), so that one of
// the two stands out against any panel.
constexpr double kShapeGrey = 0.95;
constexpr double kOutlineGrey = 0.1;
constexpr double kOutlinePoints = 1.5;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Cairo = std::unique_ptr<cairo_t, CairoFree>;
struct FontFree {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

Result<Surface> decode_png(std::span<const std::uint8_t> png) {
  struct Reader {
    std::span<const std::uint8_t> rest;
  } reader{png};
  Surface s(cairo_image_surface_create_from_png_stream(
      [](void* p, unsigned char* out, unsigned int n) {
        auto* r = static_cast<Reader*>(p);
        if (r->rest.size() < n) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, r->rest.data(), n);
        r->rest = r->rest.subspan(n);
        return CAIRO_STATUS_SUCCESS;
      },
      &reader));
  if (cairo_status_t st = cairo_surface_status(s.get()); st != CAIRO_STATUS_SUCCESS)
    return error(format_msg("the tray icon is not a PNG: {}", cairo_status_to_string(st)));
  return s;
}

Result<std::vector<std::uint8_t>> encode_png(cairo_surface_t* s) {
  std::vector<std::uint8_t> out;
  cairo_status_t st = cairo_surface_write_to_png_stream(
      s,
      [](void* p, const unsigned char* data, unsigned int n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(p);
        o->insert(o->end(), data, data + n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  if (st != CAIRO_STATUS_SUCCESS)
    return error(format_msg("cannot encode the icon: {}", cairo_status_to_string(st)));
  return out;
}

void rounded_box(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Square: the picture's side in pixels, where the icon sits in it, and
// the pixels to a point of the slot.
struct Square {
  int side = 0;
  int x = 0, y = 0;
  double k = 1;
};

Square square_of(cairo_surface_t* icon) {
  const int w = cairo_image_surface_get_width(icon), h = cairo_image_surface_get_height(icon);
  Square sq;
  sq.side = std::max(w, h);
  sq.x = (sq.side - w) / 2;
  sq.y = (sq.side - h) / 2;
  sq.k = sq.side / kTraySlotPoints;
  return sq;
}

// grown_alpha: the icon's alpha placed in the square and grown by r pixels
// all round (the most of it within a disc of r, the disc's rim counted by
// how much of a pixel it covers), as a mask.
Surface grown_alpha(cairo_surface_t* icon, const Square& sq, double r) {
  cairo_surface_flush(icon);
  const int w = cairo_image_surface_get_width(icon), h = cairo_image_surface_get_height(icon);
  const int in_stride = cairo_image_surface_get_stride(icon);
  const unsigned char* in = cairo_image_surface_get_data(icon);
  const bool opaque = cairo_image_surface_get_format(icon) != CAIRO_FORMAT_ARGB32;
  auto alpha = [&](int x, int y) -> double {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    if (opaque) return 1;
    std::uint32_t px;
    std::memcpy(&px, in + static_cast<std::ptrdiff_t>(y) * in_stride + x * 4, 4);
    return (px >> 24) / 255.0;
  };
  Surface out(cairo_image_surface_create(CAIRO_FORMAT_A8, sq.side, sq.side));
  cairo_surface_flush(out.get());
  const int out_stride = cairo_image_surface_get_stride(out.get());
  unsigned char* data = cairo_image_surface_get_data(out.get());
  const int reach = static_cast<int>(std::ceil(r));
  for (int y = 0; y < sq.side; ++y) {
    for (int x = 0; x < sq.side; ++x) {
      double v = 0;
      for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
          const double cover = std::clamp(r + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
          if (cover > 0) v = std::max(v, cover * alpha(x + dx - sq.x, y + dy - sq.y));
        }
      }
      data[static_cast<std::ptrdiff_t>(y) * out_stride + x] =
          static_cast<unsigned char>(std::lround(v * 255));
    }
  }
  cairo_surface_mark_dirty(out.get());
  return out;
}

// draw_badge: the red box with rounded ends and the text centred on it
// both ways, keeping its fitted size (it may stick out of the box); k
// pixels to a point.
void draw_badge(cairo_t* cr, const BadgeDrawing& badge, double k) {
  rounded_box(cr, badge.x * k, badge.y * k, badge.w * k, badge.h * k, kBadgeRadius * k);
  cairo_set_source_rgb(cr, kBadgeRed[0], kBadgeRed[1], kBadgeRed[2]);
  cairo_fill(cr);

  GRef<PangoLayout> layout = GRef<PangoLayout>::adopt(pango_cairo_create_layout(cr));
  std::unique_ptr<PangoFontDescription, FontFree> font(
      pango_font_description_from_string("Sans Bold"));
  pango_font_description_set_absolute_size(font.get(), kBadgeFontPoints * k * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), badge.text.c_str(), static_cast<int>(badge.text.size()));
  int lw = 0, lh = 0;
  pango_layout_get_pixel_size(layout.get(), &lw, &lh);
  cairo_move_to(cr, badge.x * k + (badge.w * k - lw) * 0.5, badge.y * k + (badge.h * k - lh) * 0.5);
  cairo_set_source_rgb(cr, 1, 1, 1);
  pango_cairo_show_layout(cr, layout.get());
}

// make_private_dir: the folder, made when missing (its parents as
// usual), which must be a folder of this user's, not a link, and is left
// open to this user alone.
bool make_private_dir(const fs::path& dir) {
  if (files::make_dirs(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  return (st.st_mode & 07777) == 0700 || ::chmod(dir.c_str(), 0700) == 0;
}

// The picture's file name (without ".png") for a badge text.
std::string picture_name(std::string_view id, std::string_view badge) {
  if (badge.empty()) return std::string(id) + "-tray";
  std::string name = std::string(id) + "-tray-badge-";
  for (char c : badge) name += c == '+' ? std::string("plus") : std::string(1, c);
  return name;
}

class AppIndicatorTray final : public Tray {
 public:
  explicit AppIndicatorTray(TrayOptions o)
      : options_(std::move(o)),
        main_(std::this_thread::get_id()),
        png_(options_.icon_png.begin(), options_.icon_png.end()) {}

  ~AppIndicatorTray() override {
    if (check_ != 0) g_source_remove(check_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (indicator_) g_signal_handlers_disconnect_by_data(indicator_.get(), this);
  }

  Result<void> init() {
    auto canvas = tray_canvas(png_);
    if (!canvas) return error(std::move(canvas).error());
    canvas_ = *canvas;
    plain_ = picture("", std::nullopt);
    icon_ = plain_;
    icon_text_ = options_.tooltip;
    if (!create_indicator()) return error("cannot create the tray icon");
    build_menu(options_.menu);
    // The indicator's own bus set-up now and then loses a race and never
    // registers (GLib then logs a g_dbus_proxy_new assertion). While a
    // panel's watcher is on the bus and no connection came, make it anew.
    watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer p) {
          auto* self = static_cast<AppIndicatorTray*>(p);
          self->watcher_ = true;
          self->schedule_check();
        },
        +[](GDBusConnection*, const gchar*, gpointer p) {
          static_cast<AppIndicatorTray*>(p)->watcher_ = false;
        },
        this, nullptr);
    return {};
  }

  const std::string& id() const override { return options_.id; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  Result<void> set_menu(const TrayMenu& menu) override {
    if (on_main_thread()) return build_menu(menu), Result<void>{};
    // Queued to the main loop (never run here, even when this thread could
    // take the loop's context for a moment), and waited for.
    struct Call {
      AppIndicatorTray* self;
      TrayMenu menu;
      std::promise<void> done;
    };
    auto call = std::make_unique<Call>(Call{this, menu, {}});
    std::future<void> finished = call->done.get_future();
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Call*>(p);
          c->self->build_menu(c->menu);
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        give_user_data(std::move(call)), &drop_user_data<Call>);
    finished.wait();
    return {};
  }

  BadgeCanvas badge_canvas() const override { return canvas_; }

  void show_badge(const BadgeDrawing& badge) override {
    // The label shows the count even where the picture cannot be written.
    label_ = badge.text;
    app_indicator_set_label(indicator_.get(), label_.c_str(), "99+");
    const std::string name = picture(badge.text, badge);
    if (name.empty()) return;
    icon_ = name;
    icon_text_ = badge.text;
    app_indicator_set_icon_full(indicator_.get(), icon_.c_str(), icon_text_.c_str());
  }

  void hide_badge() override {
    plain_ = picture("", std::nullopt);
    icon_ = plain_;
    icon_text_ = options_.tooltip;
    label_.clear();
    app_indicator_set_icon_full(indicator_.get(), icon_.c_str(), icon_text_.c_str());
    app_indicator_set_label(indicator_.get(), "", "");
  }

 private:
  static constexpr int kRemakes = 5;
  static constexpr unsigned kCheckSeconds = 10;

  // create_indicator makes the indicator and gives it what the old one had.
  bool create_indicator() {
    if (indicator_) {
      g_signal_handlers_disconnect_by_data(indicator_.get(), this);
      indicator_.reset();
      // Its exported menu goes with the old menu; the new indicator gets
      // one of its own at the same object path.
      target_ = nullptr;
      menu_.reset();
    }
    connected_ = false;
    indicator_ = GRef<AppIndicator>::adopt(app_indicator_new(
        options_.id.c_str(), plain_.c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS));
    if (!indicator_) return false;
    g_signal_connect(indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean up, gpointer p) {
                       static_cast<AppIndicatorTray*>(p)->connected_ = up;
                     }),
                     this);
    app_indicator_set_title(indicator_.get(), options_.tooltip.c_str());
    if (icon_ != plain_)
      app_indicator_set_icon_full(indicator_.get(), icon_.c_str(), icon_text_.c_str());
    if (!label_.empty()) app_indicator_set_label(indicator_.get(), label_.c_str(), "99+");
    if (remakes_ > 0) build_menu(items_);
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  void schedule_check() {
    if (check_ != 0 || remakes_ >= kRemakes) return;
    check_ = g_timeout_add_seconds(
        kCheckSeconds,
        +[](gpointer p) -> gboolean {
          auto* self = static_cast<AppIndicatorTray*>(p);
          self->check_ = 0;
          if (self->connected_ || !self->watcher_) return G_SOURCE_REMOVE;
          ++self->remakes_;
          if (self->create_indicator()) self->schedule_check();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // picture: the path of the picture for a badge text (the plain one for
  // none), drawn and written first unless this process wrote it and it is
  // still there: the folder's files may go at any time (a cleaner of the
  // runtime folder, a user), and a host shown a missing file shows
  // nothing. Empty when it cannot be written.
  std::string picture(std::string_view text, const std::optional<BadgeDrawing>& badge) {
    const std::string path = picture_path(text);
    struct stat st {};
    if (written_.contains(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return path;
    auto png = render_tray_picture(png_, badge);
    if (!png || !write_picture(path, *png)) return "";
    written_.insert(path);
    return path;
  }

  // write_picture puts a picture into the icon folder in one step. One
  // that is already there as it would be written stays: the plain icon is
  // the same at every start, and rewriting it flushes the disk twice.
  bool write_picture(const fs::path& target, std::span<const std::uint8_t> png) {
    const fs::path& dir = options_.icon_dir;
    if (!dir.is_absolute() || !make_private_dir(dir)) return false;
    if (pelk::Bytes there; !files::read_whole(target, there) &&
                           std::equal(there.begin(), there.end(), png.begin(), png.end()))
      return true;
    return !files::replace_file(target, dir / ("." + random_name(8) + ".tmp"), png);
  }

  // The pictures are named to the indicator by their absolute paths: hosts
  // read them so, and the indicator's own fallback icon then needs no
  // icon theme folder of ours.
  std::string picture_path(std::string_view badge) const {
    return (options_.icon_dir / (picture_name(options_.id, badge) + ".png")).string();
  }

  struct Activation {
    AppIndicatorTray* self;
    std::string id;
  };

  void build_menu(const TrayMenu& items) {
    // Each item's widget belongs to the menu, the menu to this owner.
    GRef<GtkWidget> menu = GRef<GtkWidget>::adopt(gtk_menu_new());
    GtkWidget* target = nullptr;
    for (const TrayMenuItem& item : items) {
      GtkWidget* w = item.kind == TrayMenuItem::Kind::separator
                         ? gtk_separator_menu_item_new()
                         : gtk_menu_item_new_with_label(item.text.c_str());
      if (item.kind == TrayMenuItem::Kind::item) {
        g_signal_connect_data(
            w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
              auto* a = static_cast<Activation*>(p);
              if (a->self->options_.on_menu) a->self->options_.on_menu(a->id);
            }),
            new Activation{this, item.id},
            [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags{});
        if (item.id == options_.activate_item) target = w;
      }
      gtk_widget_show(w);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), w);
    }
    // Given a new menu, the indicator checks whether its activation target
    // lies in it by walking up from the target's parents; from the old
    // target that walk leaves the old menu, which hangs from no widget, and
    // ends in a GTK assertion. So the old target goes before the menu.
    app_indicator_set_secondary_activate_target(indicator_.get(), nullptr);
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu.get()));
    app_indicator_set_secondary_activate_target(indicator_.get(), target);
    menu_ = std::move(menu);
    target_ = target;
    items_ = items;
  }

  TrayOptions options_;
  std::thread::id main_;
  std::vector<std::uint8_t> png_;
  BadgeCanvas canvas_;
  std::string plain_;  // the plain picture's path, or empty without one
  GRef<AppIndicator> indicator_;
  GRef<GtkWidget> menu_;
  GtkWidget* target_ = nullptr;  // belongs to menu_
  TrayMenu items_;
  std::set<std::string> written_;
  // What the indicator shows, to give a remade one.
  std::string icon_, icon_text_, label_;
  bool connected_ = false;  // the watcher took the item
  bool watcher_ = false;    // a watcher is on the bus
  int remakes_ = 0;
  guint check_ = 0, watch_ = 0;
};

}  // namespace

Result<BadgeCanvas> tray_canvas(std::span<const std::uint8_t> icon_png) {
  auto icon = decode_png(icon_png);
  if (!icon) return error(std::move(icon).error());
  const Square sq = square_of(icon->get());
  const int w = cairo_image_surface_get_width(icon->get());
  return BadgeCanvas{kTraySlotPoints, kTraySlotPoints, w / sq.k, true, true};
}

Result<std::vector<std::uint8_t>> render_tray_picture(std::span<const std::uint8_t> icon_png,
                                                      const std::optional<BadgeDrawing>& badge) {
  auto icon = decode_png(icon_png);
  if (!icon) return error(std::move(icon).error());
  const Square sq = square_of(icon->get());
  Surface out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sq.side, sq.side));
  Cairo cr(cairo_create(out.get()));

  Surface ring = grown_alpha(icon->get(), sq, kOutlinePoints * sq.k);
  cairo_set_source_rgb(cr.get(), kOutlineGrey, kOutlineGrey, kOutlineGrey);
  cairo_mask_surface(cr.get(), ring.get(), 0, 0);
  cairo_set_source_rgb(cr.get(), kShapeGrey, kShapeGrey, kShapeGrey);
  cairo_mask_surface(cr.get(), icon->get(), sq.x, sq.y);
  if (badge) draw_badge(cr.get(), *badge, sq.k);
  cairo_surface_flush(out.get());
  return encode_png(out.get());
}

Result<std::shared_ptr<Tray>> create_tray(TrayOptions options) {
  auto tray = std::make_shared<AppIndicatorTray>(std::move(options));
  if (auto r = tray->init(); !r) return error(std::move(r).error());
  return std::shared_ptr<Tray>(std::move(tray));
}

}  // namespace velquin::platform
