// Start-up to the first painted page: build/bin/velquin against the
// bare-window floor (velquin-floor), each launched as a user launches it
// and watched from outside on the X display, the same way for both.
//
// One repetition: the clock starts just before the program is spawned and
// stops at the first frame in which its top-level window shows more than
// one colour (a page with text on it, not the empty white view). The
// watcher learns of frames through the DAMAGE extension and reads the
// window's pixels back after each burst of drawing. The program, its web
// processes included, is then killed and reaped before the next one.
//
// Run inside a desktop session with its own X server and session bus:
//   VELQUIN_SESSION_HOME=$(mktemp -d) scripts/desktop-session.sh build/bin/startup_bench
// Further builds of the app (an older one, say) run interleaved with the
// rest with --program=NAME=PATH. Every program runs once untimed first
// (caches, font and media registries in its own throw-away home). Repetitions of the two are
// interleaved at random so that a change in the machine's load falls on both; the summary at the
// end gives medians, spreads and the app's own share.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/single_instance.h"
#include "shell/config.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPaintLimit = 60s;  // one launch that shows nothing by then fails

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Program: one program under test, its arguments, its own home folder and
// the times measured so far.
struct Program {
  std::string name;
  fs::path path;
  std::vector<std::string> args;
  fs::path home;
  std::vector<double> paint_ms;
};

// Launch: one running copy, in a process group of its own.
struct Launch {
  pid_t pid = -1;
  Clock::time_point started;
};

// XErrors: X errors while reading a window that goes away under us are
// expected; they are counted, never fatal.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// Watcher: the X side. Every top-level window that a launched program maps
// is watched for drawing; after each burst of drawing its pixels are read.
class Watcher {
 public:
  Watcher() {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    XSetErrorHandler(&ignore_x_error);
    int error_base = 0;
    if (!XDamageQueryExtension(dpy_, &damage_event_, &error_base)) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      return;
    }
    root_ = DefaultRootWindow(dpy_);
    pid_atom_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    XSelectInput(dpy_, root_, SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  ~Watcher() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  // first_paint: when the program's window first showed content, and when
  // it was mapped; nothing when the limit passed or the program ended.
  struct Times {
    Clock::time_point mapped, painted;
  };
  std::optional<Times> first_paint(const Launch& l, std::string& why) {
    std::vector<Watched> windows;
    std::optional<Clock::time_point> mapped;
    const auto deadline = l.started + kPaintLimit;
    for (;;) {
      bool drawn = false;
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == MapNotify && e.xmap.event == root_) {
          if (window_pid(e.xmap.window) != l.pid) continue;
          Damage d = XDamageCreate(dpy_, e.xmap.window, XDamageReportNonEmpty);
          windows.push_back({e.xmap.window, d});
          if (!mapped) mapped = Clock::now();
          drawn = true;
        } else if (e.type == damage_event_ + XDamageNotify) {
          auto* de = reinterpret_cast<XDamageNotifyEvent*>(&e);
          XDamageSubtract(dpy_, de->damage, None, None);
          drawn = true;
        }
      }
      if (drawn)
        for (const Watched& w : windows)
          if (shows_content(w.window)) {
            const Clock::time_point at = Clock::now();
            forget(windows);
            return Times{*mapped, at};
          }
      if (Clock::now() > deadline) {
        why = "no painted page within the limit";
        break;
      }
      int status = 0;
      if (::waitpid(l.pid, &status, WNOHANG) == l.pid) {
        why = WIFEXITED(status)
                  ? "the program exited with status " + std::to_string(WEXITSTATUS(status))
                  : "the program was killed by a signal";
        break;
      }
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    forget(windows);
    return std::nullopt;
  }

 private:
  struct Watched {
    Window window;
    Damage damage;
  };

  void forget(const std::vector<Watched>& windows) {
    for (const Watched& w : windows) XDamageDestroy(dpy_, w.damage);
    XSync(dpy_, False);
  }

  pid_t window_pid(Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(dpy_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && n == 1)
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
  }

  // shows_content: whether the window's pixels, as they are on the screen,
  // hold more than one colour. The area is read from the root window: a
  // child window of another depth (the web view's) is undefined in a read
  // of the top-level window itself.
  bool shows_content(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return false;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
    XWindowAttributes r;
    XGetWindowAttributes(dpy_, root_, &r);
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int width = std::min(x + a.width, r.width) - x0;
    const int height = std::min(y + a.height, r.height) - y0;
    if (width <= 0 || height <= 0) return false;
    XImage* img = XGetImage(dpy_, root_, x0, y0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    bool varied = false;
    const unsigned long first = XGetPixel(img, 0, 0);
    if (img->bits_per_pixel == 32) {
      const auto want = static_cast<std::uint32_t>(first);
      for (int row = 0; row < height && !varied; ++row) {
        const auto* px =
            reinterpret_cast<const std::uint32_t*>(img->data + row * img->bytes_per_line);
        for (int col = 0; col < width; ++col)
          if ((px[col] & 0xFFFFFF) != (want & 0xFFFFFF)) {
            varied = true;
            break;
          }
      }
    } else {
      for (int row = 0; row < height && !varied; ++row)
        for (int col = 0; col < width && !varied; ++col) varied = XGetPixel(img, col, row) != first;
    }
    XDestroyImage(img);
    return varied;
  }

  Display* dpy_ = nullptr;
  Window root_ = None;
  Atom pid_atom_ = None;
  int damage_event_ = 0;
};

// environment: this process's environment with the program's own home and
// XDG folders in place of the caller's.
std::vector<std::string> environment(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") ||
        v.starts_with("XDG_CACHE_HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
        v.starts_with("XDG_STATE_HOME=") || v.starts_with("XDG_DOWNLOAD_DIR="))
      continue;
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_STATE_HOME=" + (home / ".local/state").string());
  return env;
}

std::optional<Launch> spawn(const Program& p, std::string& why) {
  std::vector<std::string> argv_s{p.path.string()};
  argv_s.insert(argv_s.end(), p.args.begin(), p.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = environment(p.home);
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  const std::string log = (p.home / "output.log").string();
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  Launch l;
  l.started = Clock::now();
  const int rc = ::posix_spawn(&l.pid, argv[0], &files, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    why = "cannot start " + p.path.string() + ": " + std::strerror(rc);
    return std::nullopt;
  }
  return l;
}

// Cpu: processor time (user and system) in milliseconds.
struct Cpu {
  double program_ms = 0;  // the launched process
  double all_ms = 0;      // it and every descendant (web and network processes)
};

double cpu_ms(const rusage& r) {
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(r.ru_utime) + ms(r.ru_stime);
}

// end_all kills the launch's process group and reaps every descendant
// (this process is their sub-reaper), web and network processes included;
// it returns the processor time they used.
Cpu end_all(const Launch& l) {
  rusage before{}, after{}, own{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  ::kill(-l.pid, SIGKILL);
  Cpu cpu;
  int status = 0;
  if (::wait4(l.pid, &status, 0, &own) == l.pid) cpu.program_ms = cpu_ms(own);
  const auto deadline = Clock::now() + 20s;
  for (;;) {
    const pid_t got = ::waitpid(-1, nullptr, WNOHANG);
    if (got < 0) break;  // no child left
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "startup_bench: descendants still running after 20 s\n");
      break;
    }
    if (got == 0) std::this_thread::sleep_for(2ms);
  }
  ::getrusage(RUSAGE_CHILDREN, &after);
  cpu.all_ms = cpu_ms(after) - cpu_ms(before);
  return cpu;
}

// wait_bus_name_free waits until no connection owns the app's bus name, so
// that the next launch is not taken for a second copy of a dying one.
void wait_bus_name_free(GDBusConnection* bus, const std::string& name) {
  if (bus == nullptr) return;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r == nullptr) return;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    if (!owned) return;
    std::this_thread::sleep_for(2ms);
  }
}

// Bench: what every repetition shares.
struct Bench {
  fs::path root;
  std::unique_ptr<Watcher> watcher;
  GDBusConnection* bus = nullptr;
  std::string app_bus_name;
  std::vector<std::unique_ptr<Program>> programs;

  // once: one launch to the first paint; the times, or why there are none.
  std::optional<Watcher::Times> once(Program& p, Clock::time_point& started, Cpu& cpu,
                                     std::string& why) {
    auto l = spawn(p, why);
    if (!l) return std::nullopt;
    started = l->started;
    auto t = watcher->first_paint(*l, why);
    cpu = end_all(*l);
    wait_bus_name_free(bus, app_bus_name);
    if (!t) {
      std::ifstream log(p.home / "output.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      why += "; output: " + text.substr(0, 2000);
    }
    return t;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void run_one(benchmark::State& state, Program* p) {
  for (auto _ : state) {
    std::string why;
    Clock::time_point started;
    Cpu cpu;
    auto t = bench().once(*p, started, cpu, why);
    if (!t) {
      state.SkipWithError(why.c_str());
      break;
    }
    const double ms = ms_between(started, t->painted);
    p->paint_ms.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    state.counters["mapped_ms"] = ms_between(started, t->mapped);
    state.counters["cpu_ms"] = cpu.program_ms;
    state.counters["tree_cpu_ms"] = cpu.all_ms;
  }
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults first; the caller's flags come after and win.
  std::vector<char*> args{argv[0]};
  std::string reps = "--benchmark_repetitions=20";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=false";
  args.push_back(reps.data());
  args.push_back(interleave.data());
  args.push_back(aggregates.data());
  std::vector<std::pair<std::string, std::string>> extra;  // --program=NAME=PATH
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a.starts_with("--program=") && a.find('=', 10) != std::string_view::npos) {
      const std::size_t eq = a.find('=', 10);
      extra.emplace_back(std::string(a.substr(10, eq - 10)), std::string(a.substr(eq + 1)));
      continue;
    }
    args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  Bench& b = bench();
  b.watcher = std::make_unique<Watcher>();
  if (!b.watcher->ok()) {
    std::fprintf(stderr, "startup_bench: needs an X display with the DAMAGE extension\n");
    return 1;
  }
  // Orphaned web and network processes come back to this process, so each
  // repetition ends with none of them left.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  b.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  b.app_bus_name = velquin::platform::application_id(VELQUIN_BUNDLE_ID);
  char tmpl[] = "/tmp/velquin-startup-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  b.root = tmpl;

  const velquin::shell::Size size = velquin::shell::WindowSettings{}.inner_size;
  const std::string geometry = std::to_string(size.width) + "x" + std::to_string(size.height);
  const fs::path bin = VELQUIN_BIN_DIR;
  b.programs.push_back(std::make_unique<Program>(
      Program{"floor", bin / "velquin-floor", {geometry}, b.root / "floor", {}}));
  b.programs.push_back(
      std::make_unique<Program>(Program{"velquin", bin / "velquin", {}, b.root / "velquin", {}}));
  b.programs.push_back(std::make_unique<Program>(
      Program{"oneword", bin / "velquin-oneword", {}, b.root / "oneword", {}}));
  for (const auto& [name, path] : extra)
    b.programs.push_back(
        std::make_unique<Program>(Program{name, path, {}, b.root / ("extra-" + name), {}}));

  const std::string load_before = load_average();
  for (auto& p : b.programs) {
    fs::create_directories(p->home);
    std::string why;
    Clock::time_point started;
    Cpu cpu;
    if (!b.once(*p, started, cpu, why)) {
      std::fprintf(stderr, "startup_bench: %s: %s\n", p->name.c_str(), why.c_str());
      fs::remove_all(b.root);
      return 1;
    }
    benchmark::RegisterBenchmark(("first_paint/" + p->name).c_str(), run_one, p.get())
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) {
          return *std::max_element(v.begin(), v.end());
        });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nstart-up to the first painted page (ms)\n");
  std::printf("%-16s %5s %8s %8s %8s %8s %8s %12s\n", "program", "runs", "median", "p10", "p90",
              "min", "max", "over floor");
  const double floor_median = quantile(b.programs.front()->paint_ms, 0.5);
  for (const auto& p : b.programs) {
    const double median = quantile(p->paint_ms, 0.5);
    std::printf("%-16s %5zu %8.1f %8.1f %8.1f %8.1f %8.1f %12.1f\n", p->name.c_str(),
                p->paint_ms.size(), median, quantile(p->paint_ms, 0.1), quantile(p->paint_ms, 0.9),
                quantile(p->paint_ms, 0), quantile(p->paint_ms, 1), median - floor_median);
  }
  std::printf("load average before: %s, after: %s\n", load_before.c_str(), load_average().c_str());
  if (b.bus != nullptr) g_object_unref(b.bus);
  fs::remove_all(b.root);
  return 0;
}
