// Crash consistency: a child process encrypting over an existing
// destination is killed at random points. Whatever the moment, the
// destination is the old file or the complete new one, never a torn file,
// and a ".part" left behind never stands in for the result.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "pelk/stream/stream_fixture.h"

namespace pelk::stream {
namespace {

class CrashTest : public StreamFixture {};

TEST_F(CrashTest, KilledEncryptionLeavesOldOrNewDestination) {
  const Bytes plain = pattern(8 << 20, 21);
  write(at("source"), plain);
  const Bytes old = pattern(1000, 22);

  // One undisturbed run sets the scale of the kill delays.
  write(at("dest"), old);
  OsRandom rng;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(encrypt_file(key, rng, at("source"), at("dest")));
  const auto once =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const std::uint64_t sealed_len = fs::file_size(at("dest"));

  std::mt19937_64 gen(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, once.count() * 3 / 2 + 1);
  constexpr int kRuns = 12;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    write(at("dest"), old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OsRandom child_rng;
      auto r = encrypt_file(key, child_rng, at("source"), at("dest"));
      ::_exit(r ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(gen)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    const Bytes now = read(at("dest"));
    if (now != old) {
      ASSERT_EQ(now.size(), sealed_len) << "torn destination";
      auto n = decrypt_file(key, at("dest"), at("check"));
      ASSERT_TRUE(n) << n.error();
      EXPECT_EQ(read(at("check")), plain);
    }
    // A stale ".part" from the killed run is simply overwritten next time.
    ASSERT_TRUE(encrypt_file(key, rng, at("source"), at("dest2")));
    EXPECT_FALSE(fs::exists(temp_path_for(at("dest2"))));
  }
}

}  // namespace
}  // namespace pelk::stream
