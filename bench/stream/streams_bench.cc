// Streaming a sealed video: Streams::respond for one 4 MiB window through
// the core holder, and a whole-file GET of a 256 MiB sealed video through
// the loopback media server (time to first byte, and throughput).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core_module/core_state.h"
#include "platform/media_server.h"
#include "platform/runtime.h"
#include "stream/scheme.h"
#include "stream/serve.h"
#include "stream/streams.h"
#include "vault/memory_store.h"

namespace {

namespace fs = std::filesystem;
using namespace velquin;

// Runs at static initialisation, so libsodium is ready before the fixture seals anything; the
// fixture only reads it to keep it referenced.
const int kSodiumReady = sodium_init();
constexpr std::uint64_t kPlainBytes = std::uint64_t{256} << 20;
// Each ranged answer in BM_RespondWindow must be exactly this many bytes, 4 MiB out of the 256 MiB
// plaintext.
constexpr std::uint64_t kWindow = std::uint64_t{4} << 20;

// Fixture: one core holder, one 256 MiB sealed video in the temporary
// folder (/dev/shm when there is one), one open stream. Built once.
struct Fixture {
  std::shared_ptr<core_module::CoreState> core;
  fs::path dir;
  // Names the open stream, both in Streams::respond and as the first path segment of the loopback
  // GET.
  std::string token;
  stream::Streams* streams = nullptr;

  Fixture() {
    (void)kSodiumReady;
    // An in-memory folder keeps disk speed out of the timings, and the pid in the name keeps
    // concurrent runs apart.
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = base / ("velquin-stream-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
      std::ofstream out(dir / "plain.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      std::mt19937_64 rng(7);
      // 256 blocks of 1 MiB from a fixed seed, so every run seals the same plaintext.
      for (std::uint64_t i = 0; i < kPlainBytes / block.size(); ++i) {
        for (auto& c : block) c = static_cast<char>(rng());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    core = std::make_shared<core_module::CoreState>(std::make_shared<vault::MemoryStore>());
    // The same handle seals the file and opens the stream, so both use one content key.
    std::string handle = (*core->lock_core())->create_content_key();
    auto sealed = core->encrypt_file(handle, dir / "plain.bin", dir / "v.sealed");
    // Only the sealed video is needed from here on.
    fs::remove(dir / "plain.bin");
    streams = new stream::Streams();
    token = *streams->open(handle, dir / "v.sealed", *sealed);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on first use by whichever benchmark runs first, then shared by both.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RespondWindow(benchmark::State& state) {
  Fixture& f = fixture();
  std::mt19937_64 rng(1);
  auto decrypt = stream::decrypt_with(*f.core);
  for (auto _ : state) {
    // The offset stays below kPlainBytes - kWindow, and the check expects respond to cap the
    // open-ended range at 4 MiB.
    std::uint64_t start = rng() % (kPlainBytes - kWindow);
    auto r = f.streams->respond(decrypt, f.token, "bytes=" + std::to_string(start) + "-");
    if (r.status != 206 || r.body.size() != kWindow) state.SkipWithError("bad answer");
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kWindow));
}
BENCHMARK(BM_RespondWindow)->Unit(benchmark::kMillisecond);

// get_whole reads one whole-file answer; returns the body size and sets the
// time to the first body byte.
std::uint64_t get_whole(std::uint16_t port, const std::string& token, double& first_byte_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Taken before connect, so the time to first byte includes connecting.
  auto t0 = std::chrono::steady_clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  std::string req = "GET /" + token + "/v.mp4 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<char> buf(1 << 20);
  std::uint64_t total = 0;
  bool head_done = false;
  std::string head;
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (!head_done) {
      head.append(buf.data(), static_cast<std::size_t>(n));
      // Reads are buffered until the blank line that ends the header.
      std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      head_done = true;
      // Whatever followed the blank line in the same read is body: with 120 bytes buffered and the
      // terminator at 100, 16 body bytes count.
      total += head.size() - end - 4;
    } else {
      total += static_cast<std::uint64_t>(n);
    }
    // first_byte_ms starts negative, so it is set only once, on the first read that brings body
    // bytes.
    if (total > 0 && first_byte_ms < 0)
      first_byte_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  ::close(fd);
  // Body bytes only, read until the server closes the connection as the request asked.
  return total;
}

void BM_LoopbackWholeFile(benchmark::State& state) {
  Fixture& f = fixture();
  platform::Runtime runtime(2, 16);
  auto decrypt = stream::decrypt_with(*f.core);
  auto server = platform::MediaServer::start(
      runtime, [&](std::string_view token, const std::optional<std::string>& range) {
        return stream::whole_range_answer(*f.streams, decrypt, token, range);
      });
  if (!server) {
    state.SkipWithError("no server");
    return;
  }
  double first_sum = 0;
  for (auto _ : state) {
    double first = -1;
    std::uint64_t got = get_whole((*server)->port(), f.token, first);
    if (got != kPlainBytes) state.SkipWithError("short body");
    first_sum += first;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlainBytes));
  // The mean time to first byte over the iterations.
  state.counters["first_byte_ms"] = first_sum / static_cast<double>(state.iterations());
}
// Each iteration moves the whole 256 MiB over loopback, so the count is fixed at five.
BENCHMARK(BM_LoopbackWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
