// Large calls through the command bridge.
//
// Layer: the web-view layer's own steps, without WebKit: a request body
// read to its end off the main loop (length known, and not), a JSON reply
// serialised into the bytes WebKit reads, a raw reply handed over, and
// the payload's JSON parse for comparison.
//
// Window: whole calls from a page in a real WebKitGTK window to a plugin
// and back, timed by the page (performance.now) from invoke to the
// settled reply: "json" sends a JSON string of the size and gets it back,
// "json_in"/"json_out" carry it one way only; "raw", "raw_in", "raw_out"
// the same with bytes; "http_out" has WebKit load the same bytes from a
// loopback HTTP server, for comparison with WebKit's own loading. Needs a
// display (run it under scripts/desktop-session.sh); without one only the
// layer's steps run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/format.h"
#include "ipc/args.h"
#include "platform/app_impl.h"
#include "platform/media_server.h"

namespace velquin::platform {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A Base64-looking text of n bytes, as a large psc argument is.
std::string text_of(std::size_t n) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(n, 'A');
  for (std::size_t i = 0; i < n; ++i) s[i] = kAlphabet[(i * 7 + i / 64) % 64];
  return s;
}

// ---- The layer's steps ------------------------------------------------------

// On a main context of this thread's own, as the bridge's reads run on the
// main thread's.
class OwnContext {
 public:
  OwnContext() : ctx_(GRef<GMainContext>::adopt(g_main_context_new())) {
    g_main_context_push_thread_default(ctx_.get());
  }
  ~OwnContext() { g_main_context_pop_thread_default(ctx_.get()); }
  void iterate() { g_main_context_iteration(ctx_.get(), TRUE); }

 private:
  GRef<GMainContext> ctx_;
};

void BM_ReadBody(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool known = state.range(1) != 0;
  OwnContext ctx;
  auto bytes = take_bytes(pelk::Bytes(size, 0x5a));
  for (auto _ : state) {
    std::optional<Result<pelk::Bytes>> out;
    read_stream(GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get())),
                known ? std::optional<std::uint64_t>(size) : std::nullopt,
                [&](Result<pelk::Bytes> r) { out = std::move(r); });
    while (!out) ctx.iterate();
    if (!*out || (*out)->size() != size) state.SkipWithError("short body");
    benchmark::DoNotOptimize(*out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.SetLabel(known ? "length known" : "length unknown");
}
BENCHMARK(BM_ReadBody)
    ->ArgsProduct({{kMiB, 100 * kMiB}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_JsonReply(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string text = text_of(size);
  for (auto _ : state) {
    state.PauseTiming();
    ipc::CommandResult r = ipc::Reply(Json(text));
    state.ResumeTiming();
    Answer a = reply_answer(std::move(r));
    benchmark::DoNotOptimize(a);
    state.PauseTiming();
    a = Answer{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
// The timed part is small beside the untimed set-up: a fixed count keeps
// the run short.
BENCHMARK(BM_JsonReply)->Arg(kMiB)->Arg(100 * kMiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RawReply(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ipc::CommandResult r = ipc::Reply(pelk::Bytes(size, 0x5a));
    state.ResumeTiming();
    Answer a = reply_answer(std::move(r));
    benchmark::DoNotOptimize(a);
    state.PauseTiming();
    a = Answer{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_RawReply)->Arg(100 * kMiB)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DecodeJsonPayload(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string body = dump_json(Json{{"data", text_of(size)}});
  for (auto _ : state) {
    state.PauseTiming();
    pelk::Bytes bytes(body.begin(), body.end());
    state.ResumeTiming();
    auto p = decode_payload("application/json", std::move(bytes));
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_DecodeJsonPayload)->Arg(100 * kMiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// cached_text: text_of(n), made once per size (a copy is what a command's
// result costs).
const std::string& cached_text(std::size_t n) {
  static std::mutex mu;
  static std::map<std::size_t, std::string> texts;
  std::lock_guard l(mu);
  auto [it, added] = texts.try_emplace(n);
  if (added) it->second = text_of(n);
  return it->second;
}

// ---- Whole calls through a window --------------------------------------------

constexpr std::string_view kPage = R"HTML(<!doctype html>
<meta charset="utf-8"><title>bridge bench</title>
<script>
const ipc = window.__VELQUIN_IPC__;
const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const cache = new Map();
function text(n) {
  if (!cache.has("t" + n)) cache.set("t" + n, alphabet.repeat(Math.ceil(n / 64)).slice(0, n));
  return cache.get("t" + n);
}
function bytes(n) {
  if (!cache.has("b" + n)) cache.set("b" + n, new Uint8Array(n).fill(0x5a));
  return cache.get("b" + n);
}
const calls = {
  json: async (n) => (await ipc.invoke("plugin:bench|json", { data: text(n) })).length === n,
  json_in: async (n) => (await ipc.invoke("plugin:bench|json_in", { data: text(n) })) === n,
  json_out: async (n) => (await ipc.invoke("plugin:bench|json_out", { n })).length === n,
  raw: async (n) => (await ipc.invoke("plugin:bench|raw", bytes(n))).length === n,
  raw_in: async (n) => (await ipc.invoke("plugin:bench|raw_in", bytes(n))) === n,
  raw_out: async (n) => (await ipc.invoke("plugin:bench|raw_out", { n })).length === n,
  http_out: async (n) => {
    const r = await fetch(window.__benchOrigin + "/t" + n + "/x");
    return new Uint8Array(await r.arrayBuffer()).length === n;
  },
};
window.runBench = async (kind, n) => {
  let ok = false, why = "";
  const t0 = performance.now();
  try { ok = await calls[kind](n); } catch (e) { why = String(e); }
  const ms = performance.now() - t0;
  await ipc.invoke("plugin:bench|done", { ms, ok, why });
};
ipc.invoke("plugin:bench|ready", {});
</script>)HTML";

// Window: the page and the benchmark thread meet here.
struct Window {
  WebApp* app = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Json> done;

  Json call(const std::string& kind, std::int64_t n) {
    {
      std::lock_guard l(mu);
      done.reset();
    }
    app->window("main")->eval(format_msg("runBench({}, {});", dump_json(kind), std::to_string(n)));
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done.has_value(); });
    return *done;
  }
};
Window g_window;

void BM_Window(benchmark::State& state, std::string kind) {
  const std::int64_t size = state.range(0);
  g_window.call(kind, size);  // the page builds its data once
  for (auto _ : state) {
    Json r = g_window.call(kind, size);
    if (!r.value("ok", false)) {
      state.SkipWithError(("call failed: " + r.value("why", std::string())).c_str());
      break;
    }
    state.SetIterationTime(r.value("ms", 0.0) / 1000.0);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// reply answers on a worker, as commands do: serialisation stays off the
// main thread.
void reply(WebApp& app, ipc::Invocation&& inv,
           std::function<ipc::CommandResult(ipc::Invocation&)> f) {
  auto owned = std::make_shared<ipc::Invocation>(std::move(inv));
  app.runtime().spawn([owned, f = std::move(f)] { owned->respond(f(*owned)); });
}

bool bench_plugin(WebApp& app, std::string_view cmd, ipc::Invocation&& inv) {
  if (cmd == "ready") {
    inv.respond(ipc::Reply(Json(nullptr)));
    std::thread([&app] {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      app.exit(0);
    }).detach();
    return true;
  }
  if (cmd == "done") {
    Json p = std::get<Json>(inv.payload);
    inv.respond(ipc::Reply(Json(nullptr)));
    std::lock_guard l(g_window.mu);
    g_window.done = std::move(p);
    g_window.cv.notify_all();
    return true;
  }
  using R = ipc::CommandResult;
  if (cmd == "json")
    reply(app, std::move(inv), [](ipc::Invocation& i) -> R {
      return ipc::Reply(std::move(std::get<Json>(i.payload)["data"]));
    });
  else if (cmd == "json_in")
    reply(app, std::move(inv), [](ipc::Invocation& i) -> R {
      return ipc::Reply(
          Json(std::get<Json>(i.payload)["data"].get_ref<const std::string&>().size()));
    });
  else if (cmd == "json_out")
    reply(app, std::move(inv), [](ipc::Invocation& i) -> R {
      return ipc::Reply(Json(cached_text(std::get<Json>(i.payload)["n"].get<std::size_t>())));
    });
  else if (cmd == "raw")
    reply(app, std::move(inv), [](ipc::Invocation& i) -> R {
      return ipc::Reply(std::move(std::get<pelk::Bytes>(i.payload)));
    });
  else if (cmd == "raw_in")
    reply(app, std::move(inv), [](ipc::Invocation& i) -> R {
      return ipc::Reply(Json(std::get<pelk::Bytes>(i.payload).size()));
    });
  else if (cmd == "raw_out")
    reply(app, std::move(inv), [](ipc::Invocation& i) -> R {
      return ipc::Reply(pelk::Bytes(std::get<Json>(i.payload)["n"].get<std::size_t>(), 0x5a));
    });
  else
    return false;
  return true;
}

}  // namespace
}  // namespace velquin::platform

int main(int argc, char** argv) {
  using namespace velquin;
  using namespace velquin::platform;
  benchmark::Initialize(&argc, argv);
  auto created = WebApp::create("app.velquin.bench");
  if (!created) {
    std::fprintf(stderr, "no display (%s): the layer's steps only\n", created.error().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  WebApp& app = **created;
  g_window.app = &app;
  for (const char* kind : {"json", "json_in", "json_out", "raw", "raw_in", "raw_out", "http_out"})
    benchmark::RegisterBenchmark((std::string("BM_Window/") + kind).c_str(), BM_Window,
                                 std::string(kind))
        ->Arg(kMiB)
        ->Arg(100 * kMiB)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
  static Result<std::unique_ptr<MediaServer>> media = MediaServer::start(
      app.runtime(), [](std::string_view token, const std::optional<std::string>&) {
        MediaAnswer a;
        a.status = 200;
        const auto n = std::stoull(std::string(token.substr(1)));
        a.headers = {{"content-type", "application/octet-stream"},
                     {"access-control-allow-origin", "*"}};
        a.first = pelk::crypto::SecretBytes(n, 0x5a);
        return a;
      });
  if (media)
    app.add_document_start_script("window.__benchOrigin = " + dump_json(Json((*media)->origin())) +
                                  ";");
  app.add_plugin("bench", [&app](std::string_view cmd, ipc::Invocation&& inv) {
    return bench_plugin(app, cmd, std::move(inv));
  });
  app.set_access_check([](const Caller&) -> Result<void> { return {}; });
  app.set_local_handler([](std::string_view) {
    return SchemeResponse{200, "text/html", {}, pelk::crypto::secret_copy(pelk::as_bytes(kPage))};
  });
  WindowOptions w;
  w.label = "main";
  w.page = "index.html";
  w.title = "bridge bench";
  app.add_window(std::move(w));
  app.run([](WebApp&, RunEvent) {});
}
