// crash_rounds: crash consistency of a repeated write. Each round forks a
// child that runs step(seq) for seq = next, next + 1, ... and reports every
// step that returned (acknowledged) through a pipe; the parent kills it
// with SIGKILL at a random moment and then calls check(last), last being the
// highest step acknowledged in any round; check must find on disk step last
// or last + 1 (the one in flight), never a mix, and nothing acknowledged lost. No threads are
// started, so the child forks cleanly.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

namespace velquin::test {

// pattern_value: a value that tells its step apart in every part, so a
// torn file cannot pass as some step's value.
inline std::string pattern_value(std::uint64_t seq, std::size_t size) {
  std::string head = "seq=" + std::to_string(seq) + ";";
  std::string out = head;
  out.resize(size - head.size(), static_cast<char>('a' + seq % 26));
  out += head;
  return out;
}

template <class Step, class Check>
void crash_rounds(int rounds, Step step, Check check) {
  std::random_device rd;
  const unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uint64_t last = 0;  // the highest step acknowledged so far
  for (int round = 0; round < rounds; ++round) {
    // A step in flight when its child died may or may not have landed; the
    // next round writes the same step again, so only two values can be there.
    const std::uint64_t next = last + 1;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      for (std::uint64_t seq = next;; ++seq) {
        if (!step(seq)) ::_exit(3);
        if (::write(fds[1], &seq, sizeof seq) != sizeof seq) ::_exit(4);
      }
    }
    ::close(fds[1]);
    ::usleep(std::uniform_int_distribution<unsigned>(200, 25000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;
    std::uint64_t seq = 0;
    while (::read(fds[0], &seq, sizeof seq) == static_cast<ssize_t>(sizeof seq)) last = seq;
    ::close(fds[0]);
    SCOPED_TRACE("round " + std::to_string(round) + ", last acknowledged " + std::to_string(last));
    check(last);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace velquin::test
