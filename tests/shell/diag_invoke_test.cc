// diag_log through velquin-invoke run as the window runs commands
// (--concurrent): entries land in the order of the calls, and a log that
// could only be written by waiting answers at once with an error while the
// commands sent with it are answered too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files/test_app.h"
#include "shell/fifo_rescue.h"
#include "support/invoke_runner.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::InvokeRunner;

class DiagInvoke : public ::testing::Test {
 protected:
  void SetUp() override { home_ = test::make_temp_dir("velquin-diag-invoke-XXXXXX"); }
  void TearDown() override { fs::remove_all(home_); }
  fs::path data() const { return home_ / ".local/share" / VELQUIN_BUNDLE_ID; }

  fs::path home_;
};

// Back-to-back calls, each answered whenever it is done: the entries are
// in the order the calls were made, and their stamps never go back.
TEST_F(DiagInvoke, EntriesLandInCallOrder) {
  constexpr int kCalls = 2000;
  InvokeRunner::Options concurrent;
  concurrent.args = {"--concurrent"};
  InvokeRunner run(home_, InvokeRunner::Session::own, concurrent);
  std::map<int, Json> replies;
  std::thread reader([&] {
    while (replies.size() < kCalls) {
      Json line = run.read();
      if (line.is_null()) return;
      replies[line["id"].get<int>()] = line;
    }
  });
  for (int n = 0; n < kCalls; ++n)
    run.send({{"id", n}, {"cmd", "diag_log"}, {"args", {{"line", "call " + std::to_string(n)}}}});
  reader.join();
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCalls)) << run.stderr_text();
  for (const auto& [id, r] : replies) ASSERT_EQ(r, Json({{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(run.finish(), 0);

  const std::string text = test::read_text(data() / "diag.log");
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(text.substr(at, lf - at));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCalls));
  int out_of_order = 0;
  unsigned long long last_stamp = 0;
  for (int n = 0; n < kCalls; ++n) {
    const std::string& l = lines[static_cast<std::size_t>(n)];
    const std::size_t space = l.find(' ');
    ASSERT_NE(space, std::string::npos) << l;
    if (l.substr(space + 1) != "call " + std::to_string(n)) ++out_of_order;
    const unsigned long long stamp = std::stoull(l.substr(0, space));
    EXPECT_GE(stamp, last_stamp) << l;
    last_stamp = stamp;
  }
  EXPECT_EQ(out_of_order, 0);
}

TEST_F(DiagInvoke, AFifoForTheLogHoldsNothingUp) {
  struct Case {
    const char* name;
    bool link;  // diag.log is a link to the FIFO
  } cases[] = {{"a FIFO", false}, {"a link to a FIFO", true}};
  for (const Case& c : cases) {
    fs::remove_all(data());
    fs::create_directories(data());
    const fs::path fifo = c.link ? home_ / "fifo" : data() / "diag.log";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << c.name;
    if (c.link) fs::create_symlink(fifo, data() / "diag.log");
    test::FifoRescue rescue(fifo);

    InvokeRunner::Options concurrent;
    concurrent.args = {"--concurrent"};
    InvokeRunner run(home_, InvokeRunner::Session::own, concurrent);
    run.send({{"id", 1}, {"cmd", "diag_log"}, {"args", {{"line", "into a FIFO"}}}});
    run.send({{"id", 2}, {"cmd", "kv_get"}, {"args", {{"name", "a"}}}});
    run.send({{"id", 3}, {"cmd", "fs_list"}, {"args", {{"root", "doc"}}}});
    std::map<int, Json> replies;
    while (replies.size() < 3) {
      Json line = run.read();
      ASSERT_FALSE(line.is_null()) << c.name << ": the runner ended; " << run.stderr_text();
      replies[line["id"].get<int>()] = line;
    }
    EXPECT_EQ(replies[1], Json({{"id", 1}, {"err", "No such device or address"}})) << c.name;
    EXPECT_EQ(replies[2], Json({{"id", 2}, {"ok", nullptr}})) << c.name;
    EXPECT_TRUE(replies[3].contains("ok")) << c.name << ": " << replies[3].dump();
    EXPECT_EQ(run.finish(), 0) << c.name;
    EXPECT_TRUE(fs::is_fifo(data() / "diag.log")) << c.name;
  }
}

}  // namespace
}  // namespace velquin
