// A 100 MB `psc` encrypt and decrypt, the way the front end's largest calls
// go, against the work that cannot be avoided: decoding the Base64
// argument, the cipher and encoding the Base64 result (the "floor"). Both
// are timed in turn within each iteration, so floor_ratio (floor time /
// call time) holds for one moment of the machine's load.
//
// BM_PscInProcess: the request line parsed, the command body run (argument
// conversion, blocking job, core, result), the reply written to /dev/null.
// BM_PscRunner: the same line through velquin-invoke in a desktop session
// of its own (a private session bus and keyring, as the tests start it),
// from the first byte sent to the last byte of the reply read; pin both
// with taskset to measure one processor. Skipped without gnome-keyring.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "common/base64.h"
#include "common/json.h"
#include "common/json_text.h"
#include "core_module/commands.h"
#include "core_module/core_state.h"
#include "files/test_app.h"
#include "pelk/crypto/aead.h"
#include "support/invoke_runner.h"
#include "vault/memory_store.h"

namespace velquin {
namespace {

// libsodium picks its fastest implementations for this processor here.
const int kSodiumReady = sodium_init();

constexpr std::size_t kPlainBytes = 100'000'000;

const pelk::Bytes& plain() {
  static const pelk::Bytes p = [] {
    pelk::Bytes b(kPlainBytes);
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= b.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(b.data() + i, &v, 8);
    }
    return b;
  }();
  return p;
}

double seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// floor_time: decode the argument, run the cipher, encode the result.
double floor_time(const std::string& arg_b64) {
  return seconds([&] {
    auto in = base64_decode_secret(arg_b64);
    const pelk::crypto::Key32 key;
    const std::array<std::uint8_t, 24> nonce{};
    pelk::Bytes out(in->size() + 16);
    pelk::crypto::seal_into(out, key, nonce, {}, *in);
    benchmark::DoNotOptimize(base64_encode(out));
  });
}

std::string request_line(long id, const std::string& op, const std::string& handle,
                         const std::string& arg_b64) {
  Json args = Json::array({handle, arg_b64});
  Json req = {{"id", id}, {"cmd", "psc"}, {"args", {{"name", op}, {"args", std::move(args)}}}};
  return json_dump(req);
}

// Arg(0): encrypt, Arg(1): decrypt.
void BM_PscInProcess(benchmark::State& state) {
  test::TestApp app;
  auto core = std::make_shared<core_module::CoreState>(std::make_shared<vault::MemoryStore>());
  if (!app.state().manage(core)) state.SkipWithError("managed state");
  const std::string handle = core->call("createContentKey", Json::array())->get<std::string>();
  std::string arg = base64_encode(plain());
  if (state.range(0) == 1) {
    arg = core->call("encrypt", Json::array({handle, arg}))->get<std::string>();
  }
  const std::string line =
      request_line(1, state.range(0) == 0 ? "encrypt" : "decrypt", handle, arg);
  std::FILE* sink = std::fopen("/dev/null", "w");
  double calls = 0, floors = 0;
  for (auto _ : state) {
    const double t = seconds([&] {
      std::optional<Json> req = json_parse(line);
      ipc::Invocation inv;
      inv.cmd = "psc";
      inv.payload = std::move((*req)["args"]);
      inv.app = &app;
      ipc::CommandResult r = core_module::psc(inv);
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      Json reply = {{"id", 1}, {"ok", std::move(std::get<Json>(*r))}};
      json_write(sink, reply);
      std::fflush(sink);
    });
    state.SetIterationTime(t);
    calls += t;
    floors += floor_time(arg);
  }
  std::fclose(sink);
  state.counters["floor_ratio"] = floors / calls;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlainBytes));
}
BENCHMARK(BM_PscInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PscRunner(benchmark::State& state) {
  const test::fs::path home = test::make_temp_dir("velquin-psc-bench-XXXXXX");
  {
    std::unique_ptr<test::InvokeRunner> runner;
    Json key;
    try {
      runner = std::make_unique<test::InvokeRunner>(home);
      key = runner->psc("createContentKey");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
    if (runner && !key.contains("ok")) state.SkipWithError(("no key: " + key.dump()).c_str());
    if (state.error_occurred()) {
      for (auto _ : state) {
      }
      std::error_code ec;
      test::fs::remove_all(home, ec);
      return;
    }
    const std::string handle = key["ok"].get<std::string>();
    std::string arg = base64_encode(plain());
    long id = 100;
    if (state.range(0) == 1) {
      runner->send_line(request_line(id++, "encrypt", handle, arg));
      arg = json_parse(runner->read_line())->at("ok").get<std::string>();
    }
    const std::string op = state.range(0) == 0 ? "encrypt" : "decrypt";
    double calls = 0, floors = 0;
    for (auto _ : state) {
      const std::string line = request_line(id++, op, handle, arg);
      std::string_view reply;
      const double t = seconds([&] {
        runner->send_line(line);
        reply = runner->read_line();
      });
      if (reply.find("\"ok\":\"") == std::string_view::npos) {
        state.SkipWithError(std::string(reply.substr(0, 200)).c_str());
      }
      state.SetIterationTime(t);
      calls += t;
      floors += floor_time(arg);
    }
    state.counters["floor_ratio"] = floors / calls;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPlainBytes));
  }
  std::error_code ec;
  test::fs::remove_all(home, ec);
}
BENCHMARK(BM_PscRunner)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace velquin
