/*
 * Runs programs through run_and_wait, each test in a fresh temporary folder. It checks that
 * arguments reach the child byte for byte without a shell reading them, and that a nonzero exit
 * status still counts as success. It also checks that a program that cannot start gives the
 * system's error text, and that the child does not inherit an ignored SIGPIPE.
 */
#include "platform/launch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "files/test_app.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;

class Launch : public ::testing::Test {
 protected:
  // Each test gets its own new folder, and the destructor removes it with everything in it.
  fs::path dir_ = test::make_temp_dir("velquin-launch-XXXXXX");
  ~Launch() override { fs::remove_all(dir_); }
};

TEST_F(Launch, ArgumentsArriveWholeAndTheExitStatusIsNotJudged) {
  const fs::path out = dir_ / "args";
  const std::vector<std::string> args = {"a b", "$(touch pwned)", "'\"", "", "--x;y|z"};
  // With sh -c the word after the script becomes "$0" (the output path) and the rest become "$@".
  // printf writes each argument on its own line, so the file shows every argument's exact bytes,
  // the empty one included. The exit 3 checks that a nonzero status is still a success.
  std::vector<std::string> argv = {"sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"; exit 3",
                                   out.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_TRUE(run_and_wait(argv));
  std::string want;
  for (const std::string& a : args) want += a + "\n";
  EXPECT_EQ(test::read_text(out), want);
  // The path is relative to the current directory: touch would have made this file only if a shell
  // had run the second argument as a command.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Launch, ProgramThatCannotStartIsTheSystemsText) {
  struct Case {
    std::vector<std::string> argv;
    const char* want;
  } cases[] = {
      {{"velquin-no-such-program"}, "No such file or directory"},
      {{(dir_ / "missing").string()}, "No such file or directory"},
      {{dir_.string()}, "Permission denied"},
      // The program would see the argument cut at the NUL: it is not run.
      {{"sh", "-c", "touch '" + (dir_ / "ran").string() + "'" + std::string("\0junk", 5)},
       "Invalid argument"},
  };
  // Every case must fail to start and give exactly the system's text: a missing name on PATH, a
  // missing path, a folder (which cannot be executed), and an argument with an embedded NUL.
  for (const Case& c : cases) {
    auto r = run_and_wait(c.argv);
    ASSERT_FALSE(r) << c.argv[0];
    EXPECT_EQ(r.error(), c.want) << c.argv[0];
  }
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

// The program ignores SIGPIPE; what it starts must not.
TEST_F(Launch, ChildStartsWithDefaultSignals) {
  // The test process ignores SIGPIPE while the child starts, and the old action is put back
  // afterwards whatever the result.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const fs::path out = dir_ / "status";
  auto r = run_and_wait({"sh", "-c", "grep '^SigIgn' /proc/self/status > \"$0\"", out.string()});
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r) << r.error();
  const std::string line = test::read_text(out);
  ASSERT_EQ(line.rfind("SigIgn:\t", 0), 0u) << line;
  // SigIgn is a hex mask where signal n is bit n-1, so SIGPIPE (13) is bit 12. The offset 8 skips
  // the eight characters of "SigIgn:\t".
  const unsigned long long mask = std::strtoull(line.c_str() + 8, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}

}  // namespace
}  // namespace velquin::platform
