/*
 * Tests the saving commands against a FakePanel registered in the app state as the
 * platform::SavePanel. save_download writes decoded base64 into the Downloads folder under a free
 * name. save_as shows the panel with the cleaned name and writes to the picked path. save_as_path
 * moves a cache file to the picked path. The checks cover the answer (a path, or null on cancel),
 * the files left behind, the error prefixes and what the panel recorded.
 */
#include "download/save.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "common/base64.h"
#include "files/test_app.h"
#include "platform/save_panel.h"

namespace velquin::download {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

// FakePanel answers a fixed choice and remembers the names it was shown
// and the windows it was attached to ("" for none).
class FakePanel final : public platform::SavePanel {
 public:
  explicit FakePanel(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  // Records the name and the parent's label under mu_, then returns the fixed answer. shown() and
  // parents() return copies taken under the same lock.
  std::optional<std::string> pick_save_path(const ipc::Window* parent,
                                            const std::string& name) override {
    std::lock_guard l(mu_);
    shown_.push_back(name);
    parents_.push_back(parent ? parent->label() : std::string());
    return answer_;
  }
  std::vector<std::string> shown() {
    std::lock_guard l(mu_);
    return shown_;
  }
  std::vector<std::string> parents() {
    std::lock_guard l(mu_);
    return parents_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> answer_;
  std::vector<std::string> shown_;
  std::vector<std::string> parents_;
};

// Supplies only a label, which FakePanel records as the parent.
class NamedWindow final : public ipc::Window {
 public:
  explicit NamedWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

 private:
  std::string label_;
};

class SaveTest : public ::testing::Test {
 protected:
  // XDG_DOWNLOAD_DIR is removed and the config folder is moved into the test's home. This way the
  // environment cannot choose a download folder other than the one downloads_dir() expects.
  SaveTest() {
    ::unsetenv("XDG_DOWNLOAD_DIR");
    ::setenv("XDG_CONFIG_HOME", (app_.home() / "config").c_str(), 1);
  }
  fs::path downloads_dir() const { return app_.home() / "home" / "Downloads"; }
  // Registers a new FakePanel as the app's SavePanel and returns it so the test can read what it
  // recorded.
  std::shared_ptr<FakePanel> panel(std::optional<std::string> answer) {
    auto p = std::make_shared<FakePanel>(std::move(answer));
    (void)app_.state().manage<platform::SavePanel>(p);
    return p;
  }
  static std::string b64(std::string_view s) { return base64_encode(pelk::as_bytes(s)); }
  // call_from: a call from the page of window (null: a headless call).
  ipc::CommandResult call_from(std::shared_ptr<ipc::Window> window, ipc::CommandFn fn,
                               std::string cmd, const Json& args) {
    // The invocation is built by hand so the caller chooses the window.
    ipc::Invocation inv;
    inv.cmd = std::move(cmd);
    inv.payload = args;
    inv.app = &app_;
    inv.window = std::move(window);
    return fn(inv);
  }

  test::TestApp app_;
};

// Each file's content is the name it should land under, so the second save of "photo.jpg" must
// produce "photo (1).jpg".
TEST_F(SaveTest, SaveDownloadTwice) {
  for (const char* want : {"photo.jpg", "photo (1).jpg"}) {
    auto r = app_.call(save_download, "save_download", {{"name", "photo.jpg"}, {"b64", b64(want)}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json_of(r), (downloads_dir() / want).string());
    EXPECT_EQ(read_text(downloads_dir() / want), want);
  }
}

// "abc" fails decoding before the folder is made. A plain file where Downloads should be makes
// opening the folder fail, and an empty HOME leaves no folder to find. rfind(prefix, 0) == 0
// checks only the start of the message, because the rest is the system's text.
TEST_F(SaveTest, SaveDownloadErrors) {
  auto r = app_.call(save_download, "save_download", {{"name", "a"}, {"b64", "abc"}});
  EXPECT_EQ(error_of(r), "파일 내용을 읽지 못했습니다: Invalid padding");
  EXPECT_FALSE(fs::exists(downloads_dir()));
  write_text(downloads_dir(), "not a folder");
  r = app_.call(save_download, "save_download", {{"name", "a"}, {"b64", b64("x")}});
  EXPECT_EQ(error_of(r).rfind("내려받기 폴더를 열지 못했습니다: ", 0), 0u) << error_of(r);
  ::setenv("HOME", "", 1);
  r = app_.call(save_download, "save_download", {{"name", "a"}, {"b64", b64("x")}});
  EXPECT_EQ(error_of(r).rfind("내려받기 폴더를 찾지 못했습니다: ", 0), 0u) << error_of(r);
}

// The name " ../a.txt " reaches the panel cleaned: the spaces are trimmed, and both leading stops
// and the slash become underscores.
TEST_F(SaveTest, SaveAsWritesThePickedPath) {
  fs::path target = app_.home() / "picked.txt";
  auto p = panel(target.string());
  auto r = app_.call(save_as, "save_as", {{"name", " ../a.txt "}, {"b64", b64("content")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(r), target.string());
  EXPECT_EQ(read_text(target), "content");
  EXPECT_EQ(p->shown(), std::vector<std::string>{"___a.txt"});
}

// The longer old content leaves no tail after the new bytes.
TEST_F(SaveTest, SaveAsReplacesAnExistingFile) {
  fs::path target = app_.home() / "picked.txt";
  write_text(target, "a much longer old content");
  panel(target.string());
  ASSERT_TRUE(app_.call(save_as, "save_as", {{"name", "a"}, {"b64", b64("new")}}));
  EXPECT_EQ(read_text(target), "new");
}

TEST_F(SaveTest, SaveAsCancelled) {
  auto p = panel(std::nullopt);
  auto r = app_.call(save_as, "save_as", {{"name", "a.txt"}, {"b64", b64("x")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(json_of(r).is_null());
  EXPECT_EQ(p->shown().size(), 1u);
}

// Bad base64 is refused before any panel is shown.
TEST_F(SaveTest, SaveAsBadBase64ShowsNoPanel) {
  auto p = panel(app_.home().string() + "/x");
  auto r = app_.call(save_as, "save_as", {{"name", "a.txt"}, {"b64", "a b="}});
  EXPECT_EQ(error_of(r).rfind("파일 내용을 읽지 못했습니다: ", 0), 0u);
  EXPECT_TRUE(p->shown().empty());
}

// A picked path inside a missing folder makes the write fail.
TEST_F(SaveTest, SaveAsWriteFailure) {
  panel((app_.home() / "no" / "such" / "x").string());
  auto r = app_.call(save_as, "save_as", {{"name", "a.txt"}, {"b64", b64("x")}});
  EXPECT_EQ(error_of(r).rfind("파일을 저장하지 못했습니다: ", 0), 0u) << error_of(r);
}

TEST_F(SaveTest, SaveAsWithoutPanel) {
  auto r = app_.call(save_as, "save_as", {{"name", "a.txt"}, {"b64", b64("x")}});
  EXPECT_EQ(error_of(r).rfind("저장 창을 열지 못했습니다: ", 0), 0u) << error_of(r);
}

// The cache file is moved rather than copied, so it is gone after the save.
TEST_F(SaveTest, SaveAsPathMovesTheCacheFile) {
  fs::path target = app_.home() / "out.bin";
  panel(target.string());
  write_text(app_.cache() / "c.bin", "cached");
  auto r = app_.call(save_as_path, "save_as_path", {{"path", "cache:c.bin"}, {"name", "out.bin"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json_of(r), target.string());
  EXPECT_EQ(read_text(target), "cached");
  EXPECT_FALSE(fs::exists(app_.cache() / "c.bin"));
}

// Cancelling also deletes the cache file.
TEST_F(SaveTest, SaveAsPathCancelledRemovesTheCacheFile) {
  panel(std::nullopt);
  write_text(app_.cache() / "c.bin", "cached");
  auto r = app_.call(save_as_path, "save_as_path", {{"path", "cache:c.bin"}, {"name", "c.bin"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(json_of(r).is_null());
  EXPECT_FALSE(fs::exists(app_.cache() / "c.bin"));
}

// Only a cache: path naming a regular file is accepted. The doc: file stays untouched, and neither
// refusal shows the panel.
TEST_F(SaveTest, SaveAsPathOnlyTakesCacheFiles) {
  auto p = panel(std::nullopt);
  write_text(app_.doc() / "a", "doc");
  auto r = app_.call(save_as_path, "save_as_path", {{"path", "doc:a"}, {"name", "a"}});
  EXPECT_EQ(error_of(r), "캐시 파일만 내놓습니다: doc:a");
  EXPECT_TRUE(fs::exists(app_.doc() / "a"));
  fs::create_directories(app_.cache() / "dir");
  r = app_.call(save_as_path, "save_as_path", {{"path", "cache:dir"}, {"name", "a"}});
  EXPECT_EQ(error_of(r), "파일이 아닙니다: cache:dir");
  EXPECT_TRUE(p->shown().empty());
}

// Without a panel, the cache file is still deleted.
TEST_F(SaveTest, SaveAsPathWithoutPanelRemovesTheCacheFile) {
  write_text(app_.cache() / "c.bin", "cached");
  auto r = app_.call(save_as_path, "save_as_path", {{"path", "cache:c.bin"}, {"name", "c.bin"}});
  EXPECT_EQ(error_of(r).rfind("저장 창을 열지 못했습니다: ", 0), 0u) << error_of(r);
  EXPECT_FALSE(fs::exists(app_.cache() / "c.bin"));
}

// A move into a missing folder fails and still deletes the cache file.
TEST_F(SaveTest, SaveAsPathFailedMoveRemovesTheCacheFile) {
  panel((app_.home() / "no" / "such" / "x").string());
  write_text(app_.cache() / "c.bin", "cached");
  auto r = app_.call(save_as_path, "save_as_path", {{"path", "cache:c.bin"}, {"name", "c.bin"}});
  EXPECT_EQ(error_of(r).rfind("파일 일을 하지 못했습니다(옮기기): ", 0), 0u) << error_of(r);
  EXPECT_FALSE(fs::exists(app_.cache() / "c.bin"));
}

// Both commands hand the panel the window that called; a call without one
// (the headless runner's) shows it on its own.
TEST_F(SaveTest, PanelBelongsToTheCallingWindow) {
  // Each window calls save_as and then save_as_path, so the recorded parents come in pairs: "main"
  // twice, then two empty labels for the calls without a window.
  auto p = panel(std::nullopt);
  const auto main = std::make_shared<NamedWindow>("main");
  for (const std::shared_ptr<ipc::Window>& w :
       {std::shared_ptr<ipc::Window>(main), std::shared_ptr<ipc::Window>()}) {
    ASSERT_TRUE(call_from(w, save_as, "save_as", {{"name", "a.txt"}, {"b64", b64("x")}}));
    write_text(app_.cache() / "c.bin", "cached");
    ASSERT_TRUE(
        call_from(w, save_as_path, "save_as_path", {{"path", "cache:c.bin"}, {"name", "c.bin"}}));
  }
  EXPECT_EQ(p->parents(), (std::vector<std::string>{"main", "main", "", ""}));
}

}  // namespace
}  // namespace velquin::download
