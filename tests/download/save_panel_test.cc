// save_as with GTK's real file chooser under the session's X display: the
// command runs on a worker as in the app, the panel on the main loop, and a
// user (xdotool) types a path and accepts, or cancels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/base64.h"
#include "download/save.h"
#include "files/test_app.h"
#include "platform/save_panel.h"
#include "support/desktop.h"

namespace velquin::download {
namespace {

namespace fs = std::filesystem;

using test::run_cmd;

// LoopApp hands main-thread work to the GTK loop of the test's main thread.
class LoopApp final : public test::TestApp {
 public:
  explicit LoopApp(platform::GtkMainLoop& loop) : loop_(loop) {}
  void run_on_main(std::function<void()> fn) override { loop_.post(std::move(fn)); }

 private:
  platform::GtkMainLoop& loop_;
};

class SavePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    loop_ = platform::GtkMainLoop::create();
    if (!loop_) GTEST_SKIP() << "GTK cannot open the display";
    app_ = std::make_unique<LoopApp>(*loop_);
    (void)app_->state().manage(platform::gtk_save_panel(nullptr));
  }

  // save_as_with_user runs save_as while the user's xdotool commands (one
  // invocation each) are sent to the panel.
  ipc::CommandResult save_as_with_user(const std::string& name,
                                       const std::vector<std::string>& keys) {
    ipc::CommandResult r = error("not run");
    std::thread command([&] {
      r = app_->call(save_as, "save_as",
                     {{"name", name}, {"b64", base64_encode(pelk::as_bytes("panel content"))}});
      loop_->quit();
    });
    std::thread user([&] {
      std::string wid = test::wait_for_window(::getpid());
      shown_ = !wid.empty();
      if (!shown_) return;
      run_cmd("xdotool windowfocus --sync " + wid + " sleep 0.3");
      for (const std::string& k : keys) {
        run_cmd("xdotool " + k);
        run_cmd("sleep 0.2");
      }
    });
    loop_->run();
    command.join();
    user.join();
    return r;
  }

  std::unique_ptr<platform::GtkMainLoop> loop_;
  std::unique_ptr<LoopApp> app_;
  bool shown_ = false;
};

TEST_F(SavePanel, CancelAnswersNull) {
  auto r = save_as_with_user("a.txt", {"key Escape"});
  EXPECT_TRUE(shown_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(test::json_of(r).is_null());
}

TEST_F(SavePanel, AcceptWritesThePickedPath) {
  fs::path target = app_->home() / "picked.txt";
  auto r = save_as_with_user(
      "a.txt", {"key ctrl+a", "type --delay 20 '" + target.string() + "'", "key Return"});
  EXPECT_TRUE(shown_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::json_of(r), target.string());
  EXPECT_EQ(test::read_text(target), "panel content");
}

TEST_F(SavePanel, OffTheMainThreadAnswersAtOnce) {
  std::optional<std::string> picked = std::string("untouched");
  std::thread([&] {
    picked = platform::gtk_save_panel(nullptr)->pick_save_path(nullptr, "a.txt");
  }).join();
  EXPECT_EQ(picked, std::nullopt);
}

}  // namespace
}  // namespace velquin::download
