// diag_log through velquin-invoke run as the window runs commands
// (--concurrent): a log that could only be written by waiting answers at
// once with an error, and the commands sent with it are answered too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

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
    EXPECT_EQ(replies[1], Json({{"id", 1}, {"err", "파일이 아닙니다: diag.log"}})) << c.name;
    EXPECT_EQ(replies[2], Json({{"id", 2}, {"ok", nullptr}})) << c.name;
    EXPECT_TRUE(replies[3].contains("ok")) << c.name << ": " << replies[3].dump();
    EXPECT_EQ(run.finish(), 0) << c.name;
    EXPECT_TRUE(fs::is_fifo(data() / "diag.log")) << c.name;
  }
}

}  // namespace
}  // namespace velquin
