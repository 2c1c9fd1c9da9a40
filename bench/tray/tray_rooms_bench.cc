// tray_rooms with the lists a page could send: a million short rooms, and
// five rooms whose labels are 28 MB each. The command runs through the
// router on the calling thread, as the window's bridge runs it on the main
// thread, against a tray that keeps the menu it is given (the real one
// keeps the same).
//
// The time is the command's alone. Counters:
//   parse_first_s   the JSON parse of the arguments, which the bridge does
//                   on the main thread before the router, with a heap that
//                   never held such a list (later parses reuse it);
//   parsed_MB       the heap the parsed arguments take;
//   heap_after_MB   the heap still in use once the call and its arguments
//                   are gone, beside what was in use before;
//   rss_after_MB    the process's resident memory then (the JSON texts of
//                   the benchmarks built so far included).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/json_text.h"
#include "shell/headless_app.h"
#include "shell/router.h"
#include "shell/tray.h"

namespace velquin::shell {
namespace {

class KeepingTray final : public platform::Tray {
 public:
  const std::string& id() const override { return id_; }
  Result<void> set_menu(const platform::TrayMenu& menu) override {
    menu_ = menu;
    return {};
  }
  bool on_main_thread() const override { return false; }
  platform::BadgeCanvas badge_canvas() const override { return {}; }
  void show_badge(const platform::BadgeDrawing&) override {}
  void hide_badge() override {}

 private:
  std::string id_{kTrayId};
  platform::TrayMenu menu_;
};

double rss_mb() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double in_use_mb() {
  return static_cast<double>(mallinfo2().uordblks) / 1e6;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string million_rooms() {
  std::string s = R"({"rooms":[)";
  for (int i = 0; i < 1'000'000; ++i) {
    if (i > 0) s += ',';
    s += R"({"id":"room-)" + std::to_string(i) + R"(","label":"Room )" + std::to_string(i) + "\"}";
  }
  return s + "]}";
}

std::string huge_labels() {
  const std::string label(28'000'000, 'x');
  std::string s = R"({"rooms":[)";
  for (int i = 0; i < 5; ++i)
    s += std::string(i > 0 ? "," : "") + R"({"id":"r)" + std::to_string(i) + R"(","label":")" +
         label + "\"}";
  return s + "]}";
}

void run(benchmark::State& state, const std::string& text) {
  HeadlessApp app;
  (void)app.state().manage<platform::Tray>(std::make_shared<KeepingTray>());
  std::optional<double> parse_first_s;
  double parsed = 0, after = 0, rss_after = 0;
  const double before = in_use_mb();
  for (auto _ : state) {
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<Json> payload = json_parse(text, kMaxJsonDepth);
    if (!parse_first_s) parse_first_s = since(t0);
    if (!payload) return state.SkipWithError("not JSON");
    parsed = in_use_mb() - before;
    std::promise<ipc::CommandResult> done;
    auto inv = std::make_unique<ipc::Invocation>();
    inv->cmd = "tray_rooms";
    inv->payload = std::move(*payload);
    payload.reset();
    inv->app = &app;
    inv->respond = [&done](ipc::CommandResult r) { done.set_value(std::move(r)); };
    state.ResumeTiming();
    invoke_handler(std::move(*inv));
    ipc::CommandResult r = done.get_future().get();
    state.PauseTiming();
    if (!r) return state.SkipWithError(r.error().c_str());
    inv.reset();  // the call and its arguments are gone
    after = in_use_mb() - before;
    rss_after = rss_mb();
    state.ResumeTiming();
  }
  state.counters["parse_first_s"] = parse_first_s.value_or(0);
  state.counters["parsed_MB"] = parsed;
  state.counters["heap_after_MB"] = after;
  state.counters["rss_after_MB"] = rss_after;
}

void BM_MillionRooms(benchmark::State& state) {
  static const std::string text = million_rooms();
  run(state, text);
}
BENCHMARK(BM_MillionRooms)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HugeLabels(benchmark::State& state) {
  static const std::string text = huge_labels();
  run(state, text);
}
BENCHMARK(BM_HugeLabels)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velquin::shell
