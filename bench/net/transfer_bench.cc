// Throughput of a 1 GiB download and upload over loopback, next to curl's
// command-line tool on the same server in the same run; the cost of one
// progress message; and what many requests waiting on a silent server cost
// in threads and open files, taken the way the router runs them.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "files/test_app.h"
#include "net/commands.h"
#include "net/http_server.h"
#include "net/net.h"
#include "net/nginx.h"
#include "net/transfer.h"

namespace velquin::test {
namespace {

constexpr std::uint64_t kSize = 1ull << 30;

class NullChannel : public ipc::Channel {
 public:
  void send(const Json& message) override {
    benchmark::DoNotOptimize(message.dump());
    ++count;
  }
  std::atomic<std::uint64_t> count{0};
};

// Env: the servers and files shared by every benchmark of the run.
struct Env {
  Env() {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy"})
      ::unsetenv(v);
    ::setenv("no_proxy", "127.0.0.1", 1);
    auto net = net::Net::with_stall(std::chrono::seconds(30));
    (void)app.state().manage(*net);
    std::filesystem::create_directories(nginx.root());
    std::filesystem::resize_file(
        (std::ofstream(nginx.root() / "big.bin"), nginx.root() / "big.bin"), kSize);
    std::filesystem::create_directories(app.doc());
    std::filesystem::resize_file((std::ofstream(app.doc() / "up.bin"), app.doc() / "up.bin"),
                                 kSize);
    // curl's download may run first; its target folder must be there.
    std::filesystem::create_directories(app.cache());
  }
  TestApp app;
  Nginx nginx;
  HttpServer sink{
      [](Conn& c, const HttpRequest& r) { c.write(reply(201, std::to_string(r.body_size))); }, 0};
};

// Destroyed at exit, which stops nginx.
Env& env() {
  static Env e;
  return e;
}

ipc::CommandResult call(ipc::CommandFn fn, const char* cmd, Json args,
                        std::shared_ptr<ipc::Channel> ch) {
  ipc::Invocation inv;
  inv.cmd = cmd;
  inv.payload = std::move(args);
  inv.app = &env().app;
  inv.open_channel = [ch](std::string_view, const Json&) { return ch; };
  return fn(inv);
}

bool run_curl(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, "/usr/bin/curl", nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Download(benchmark::State& state) {
  Env& e = env();
  auto ch = std::make_shared<NullChannel>();
  for (auto _ : state) {
    auto r = call(net::http_get_file, "http_get_file",
                  {{"id", "b"},
                   {"url", e.nginx.url("/big.bin")},
                   {"path", "cache:big.bin"},
                   {"onProgress", 1}},
                  ch);
    if (!r || std::get<Json>(*r)["status"] != 200) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["messages"] =
      static_cast<double>(ch->count) / static_cast<double>(state.iterations());
}

void BM_DownloadCurlTool(benchmark::State& state) {
  Env& e = env();
  std::string target = (e.app.cache() / "big-curl.bin").string();
  for (auto _ : state)
    if (!run_curl({"curl", "-s", "-f", "-o", target, e.nginx.url("/big.bin")}))
      state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Upload(benchmark::State& state) {
  Env& e = env();
  auto ch = std::make_shared<NullChannel>();
  for (auto _ : state) {
    auto r = call(
        net::http_put_file, "http_put_file",
        {{"id", "u"}, {"url", e.sink.url("/up")}, {"path", "doc:up.bin"}, {"onProgress", 1}}, ch);
    if (!r || std::get<Json>(*r)["status"] != 201) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["messages"] =
      static_cast<double>(ch->count) / static_cast<double>(state.iterations());
}

void BM_UploadCurlTool(benchmark::State& state) {
  Env& e = env();
  std::string file = (e.app.doc() / "up.bin").string();
  for (auto _ : state)
    if (!run_curl({"curl", "-s", "-f", "-H", "Expect:", "-T", file, "-o", "/dev/null",
                   e.sink.url("/up")}))
      state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// One progress message: building it, writing its JSON, handing it over.
void BM_SendProgress(benchmark::State& state) {
  NullChannel ch;
  std::uint64_t done = 0;
  for (auto _ : state) net::send_progress(ch, done++, kSize);
}

int count_entries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// N requests to a server that never answers, started as the router starts
// them (each call answers through its responder), held until all are
// connected, then cancelled. Counters: threads and open files they add.
void BM_WaitingRequests(benchmark::State& state) {
  Env& e = env();
  const int n = static_cast<int>(state.range(0));
  auto net = e.app.state().get<net::Net>();
  for (auto _ : state) {
    HoldServer hold;
    const int threads_before = count_entries("/proc/self/task");
    const int files_before = count_entries("/proc/self/fd");
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;
    for (int i = 0; i < n; ++i) {
      ipc::Invocation inv;
      inv.cmd = "http_request";
      inv.payload = pelk::Bytes{};
      inv.headers = {{"x-url", hold.url("/w")}, {"x-id", "w" + std::to_string(i)}};
      inv.app = &e.app;
      inv.respond = [&](ipc::CommandResult) {
        std::lock_guard l(mu);
        ++answered;
        cv.notify_all();
      };
      (void)net::http_request(inv);  // answers through respond
    }
    for (int waited = 0; hold.held() < n && waited < 60000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (hold.held() < n) state.SkipWithError("not every request connected");
    state.counters["threads_added"] = count_entries("/proc/self/task") - threads_before;
    // The server's own end of each connection is no cost of the client's.
    state.counters["files_added"] = count_entries("/proc/self/fd") - files_before - hold.held();
    for (int i = 0; i < n; ++i) net->cancel("w" + std::to_string(i));
    std::unique_lock l(mu);
    cv.wait(l, [&] { return answered == n; });
  }
}

BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadCurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadCurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SendProgress);
BENCHMARK(BM_WaitingRequests)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velquin::test
