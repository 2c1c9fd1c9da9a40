/*
 * Runs the process helpers inside gtest death-test children. fatal prints its message, plus ":
 * cause" when one is given, and exits with 101. prepare_process must reopen a closed stdin, ignore
 * SIGPIPE and keep only the arguments after the program name.
 */
#include "shell/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace velquin::shell {
namespace {

TEST(Process, FatalWritesMessageAndCauseAndExits101) {
  EXPECT_EXIT(fatal("HTTP 클라이언트를 만들지 못했습니다", "no TLS"),
              ::testing::ExitedWithCode(101), "HTTP 클라이언트를 만들지 못했습니다: no TLS\n");
  EXPECT_EXIT(fatal("state for type 'X' is already being managed"), ::testing::ExitedWithCode(101),
              "^state for type 'X' is already being managed\n$");
}

// The child's half of the preparation test: 7 when all held.
[[noreturn]] void prepare_and_report() {
  // Closing stdin first means the later check on descriptor 0 can only pass if prepare_process
  // reopened it.
  close(0);
  char prog[] = "velquin", flag[] = "--hidden";
  char* argv[] = {prog, flag, nullptr};
  prepare_process(2, argv);
  struct sigaction sa {};
  sigaction(SIGPIPE, nullptr, &sa);
  bool ok = fcntl(0, F_GETFD) != -1 && sa.sa_handler == SIG_IGN &&
            launch_args() == std::vector<std::string>{"--hidden"};
  // Exit code 7 means all three checks held, and 1 means at least one failed.
  std::_Exit(ok ? 7 : 1);
}

TEST(Process, PreparationReopensClosedDescriptorsAndIgnoresSigpipe) {
  EXPECT_EXIT(prepare_and_report(), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace velquin::shell
