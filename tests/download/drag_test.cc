/*
 * Tests dragging files out of the app. drag_out copies base64-decoded bytes and drag_out_path
 * moves a cache file, each into a folder of its own (16 hex digits) under the data directory's
 * "dragout" area, then asks the registered platform::FileDrag to begin on the calling window.
 * FakeDrag records each begin with the file's content at that moment and wakes any waiters.
 * Because a drag may begin after the command has answered, tests wait on FakeDrag or poll the
 * filesystem. drag_copy, drag_move, remove_later and remove_drag_area are also called directly to
 * check cleanup after failed placements, ended drags and at start-up.
 */
#include "download/drag.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "common/base64.h"
#include "files/test_app.h"
#include "platform/drag.h"

namespace velquin::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

// Labelled "main", which the tests expect the drag to receive.
class FakeWindow final : public ipc::Window {
 public:
  const std::string& label() const override { return label_; }

 private:
  std::string label_ = "main";
};

// FakeDrag answers begin with a fixed verdict and keeps what it was given,
// with the folder's content as it was when the drag began.
class FakeDrag final : public platform::FileDrag {
 public:
  explicit FakeDrag(bool starts) : starts_(starts) {}
  bool begin(const ipc::Window& window, const std::string& path,
             std::function<void()> on_end) override {
    std::lock_guard l(mu_);
    // The file is read at begin, under the lock, so the content recorded is what the file held
    // when the drag began.
    Begun b{window.label(), path, read_text(path), std::move(on_end)};
    begun_.push_back(std::move(b));
    cv_.notify_all();
    // Returning false acts as a drag that could not start, after which the command removes the
    // folder.
    return starts_;
  }
  struct Begun {
    std::string window, path, content;
    std::function<void()> on_end;
  };
  // wait_for: the n-th drag begun (1-based), waiting for the main thread.
  Begun wait_for(std::size_t n) {
    std::unique_lock l(mu_);
    // The wait gives up after 30 s and then returns an empty Begun, so later checks fail instead
    // of indexing past the end.
    cv_.wait_for(l, 30s, [&] { return begun_.size() >= n; });
    return begun_.size() >= n ? begun_[n - 1] : Begun{};
  }

 private:
  bool starts_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Begun> begun_;
};

// eventually: waits (up to a generous limit) for cond to hold.
bool eventually(const std::function<bool()>& cond) {
  // 600 tries 50 ms apart, about 30 s, with one last check after the final sleep.
  for (int i = 0; i < 600; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

class DragTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeDrag> use_drag(bool starts) {
    auto d = std::make_shared<FakeDrag>(starts);
    // Registered as platform::FileDrag so the commands find it; a test that registers nothing sees
    // the no-drag-support error.
    EXPECT_TRUE(app_.state().manage<platform::FileDrag>(d));
    return d;
  }
  ipc::CommandResult call(ipc::CommandFn fn, const char* cmd, const Json& args,
                          bool with_window = true) {
    ipc::Invocation inv;
    inv.cmd = cmd;
    inv.payload = args;
    inv.app = &app_;
    // with_window false leaves the invocation without a window, for the no-window refusal.
    if (with_window) inv.window = std::make_shared<FakeWindow>();
    return fn(inv);
  }
  static std::string b64(std::string_view s) { return base64_encode(pelk::as_bytes(s)); }
  fs::path area() const { return app_.data_dir() / "dragout"; }
  std::size_t folders() const {
    std::size_t n = 0;
    if (fs::exists(area()))
      for (const auto& e : fs::directory_iterator(area())) n += (void(e), 1);
    return n;
  }

  test::TestApp app_;
};

TEST_F(DragTest, CopyGoesAloneIntoAFreshFolderUnderACleanName) {
  auto drag = use_drag(true);
  auto r = call(drag_out, "drag_out", {{"name", "../x.png"}, {"b64", b64("png bytes")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(json_of(r).is_null());
  const FakeDrag::Begun b = drag->wait_for(1);
  EXPECT_EQ(b.window, "main");
  EXPECT_EQ(b.content, "png bytes");
  const fs::path file = b.path;
  // "../x.png" becomes "___x.png": each of the three leading characters is replaced by an
  // underscore, so the name cannot leave its folder.
  EXPECT_EQ(file.filename(), "___x.png");
  EXPECT_EQ(file.parent_path().parent_path(), area());
  // The folder name is exactly 16 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(file.parent_path().filename().string(), std::regex("[0-9a-f]{16}")));

  // A second drag gets a folder of its own.
  ASSERT_TRUE(call(drag_out, "drag_out", {{"name", "../x.png"}, {"b64", b64("2")}}));
  EXPECT_NE(fs::path(drag->wait_for(2).path).parent_path(), file.parent_path());
  EXPECT_EQ(folders(), 2u);
}

TEST_F(DragTest, ADragThatCannotBeginRemovesItsFolderAtOnce) {
  auto drag = use_drag(false);
  ASSERT_TRUE(call(drag_out, "drag_out", {{"name", "a.txt"}, {"b64", b64("a")}}));
  const fs::path folder = fs::path(drag->wait_for(1).path).parent_path();
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }));
}

TEST_F(DragTest, RefusalsLeaveNoFolder) {
  use_drag(true);
  // Bad base64, a missing window and a missing name are each refused before any folder is made, so
  // the area is never created.
  EXPECT_EQ(error_of(call(drag_out, "drag_out", {{"name", "a"}, {"b64", "abc"}})),
            "파일 내용을 읽지 못했습니다: Invalid padding");
  EXPECT_EQ(error_of(call(drag_out, "drag_out", {{"name", "a"}, {"b64", "YQ=="}}, false)),
            "the calling web view has no window");
  EXPECT_EQ(error_of(call(drag_out, "drag_out", {{"b64", "YQ=="}})),
            "invalid args `name` for command `drag_out`: command drag_out missing required key "
            "name");
  EXPECT_FALSE(fs::exists(area()));
}

TEST_F(DragTest, WithoutDragSupportTheFolderGoesAndTheCommandSaysSo) {
  // With no FileDrag registered, the folder already made is removed and the error names the lack
  // of drag support.
  EXPECT_EQ(error_of(call(drag_out, "drag_out", {{"name", "a"}, {"b64", "YQ=="}})),
            "끌어내기를 시작하지 못했습니다: no drag support");
  EXPECT_EQ(folders(), 0u);
}

TEST_F(DragTest, PathDragConsumesTheCacheFile) {
  auto drag = use_drag(true);
  write_text(app_.cache() / "clip/v.mp4", "video");
  write_text(app_.doc() / "d.txt", "doc");
  // Outside the cache root: refused, the file stays.
  EXPECT_NE(error_of(call(drag_out_path, "drag_out_path", {{"path", "doc:d.txt"}, {"name", "d"}})),
            "<success>");
  EXPECT_EQ(read_text(app_.doc() / "d.txt"), "doc");
  EXPECT_FALSE(fs::exists(area()));

  auto r = call(drag_out_path, "drag_out_path", {{"path", "cache:clip/v.mp4"}, {"name", "v.mp4"}});
  ASSERT_TRUE(r) << r.error();
  // The cache file is already gone when the command returns, because it was moved into the drag
  // folder.
  EXPECT_FALSE(fs::exists(app_.cache() / "clip/v.mp4"));
  const FakeDrag::Begun b = drag->wait_for(1);
  EXPECT_EQ(fs::path(b.path).filename(), "v.mp4");
  EXPECT_EQ(b.content, "video");
}

TEST_F(DragTest, FailedPlacementsCleanUp) {
  const fs::path base = app_.home() / "base";
  write_text(base, "a file where the data folder should be");
  // base is a regular file, so making a folder under it fails with Not a directory.
  auto r = drag_copy(base, "a", pelk::as_bytes("a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "임시 폴더를 만들지 못했습니다: Not a directory");

  // The source is consumed even when the move cannot be made.
  const fs::path source = app_.home() / "src.bin";
  write_text(source, "s");
  // drag_move deletes the source even when it cannot place it.
  EXPECT_FALSE(drag_move(base, source, "a"));
  EXPECT_FALSE(fs::exists(source));
  // A missing source under a valid base fails and leaves no folder behind.
  auto moved = drag_move(app_.data_dir(), app_.home() / "no-such-file", "a");
  ASSERT_FALSE(moved);
  EXPECT_EQ(folders(), 0u);
}

TEST_F(DragTest, EachEndedDragRemovesOnlyItsOwnFolderLater) {
  auto first = drag_copy(app_.data_dir(), "a.txt", pelk::as_bytes("a"));
  auto second = drag_copy(app_.data_dir(), "a.txt", pelk::as_bytes("b"));
  ASSERT_TRUE(first && second);
  // After 20 ms only the first drag's folder goes; the second's file and the area remain.
  ASSERT_TRUE(remove_later(*first, 20ms));
  EXPECT_TRUE(eventually([&] { return !fs::exists(first->parent_path()); }));
  EXPECT_EQ(read_text(*second), "b");
  EXPECT_TRUE(fs::exists(area()));
}

TEST_F(DragTest, StartUpRemovesTheWholeArea) {
  ASSERT_TRUE(drag_copy(app_.data_dir(), "a.txt", pelk::as_bytes("a")));
  // The area is removed while the data directory stays, and a second call with nothing there is
  // quiet.
  remove_drag_area(app_.paths());
  EXPECT_FALSE(fs::exists(area()));
  EXPECT_TRUE(fs::exists(app_.data_dir()));
  remove_drag_area(app_.paths());  // nothing there: no error either

  // A link in its place is removed as a link; its target stays.
  write_text(app_.home() / "elsewhere/keep.txt", "keep");
  // The area is replaced by a directory symlink; removal takes away the link itself and leaves the
  // target's content in place.
  fs::create_directory_symlink(app_.home() / "elsewhere", area());
  remove_drag_area(app_.paths());
  EXPECT_EQ(fs::symlink_status(area()).type(), fs::file_type::not_found);
  EXPECT_EQ(read_text(app_.home() / "elsewhere/keep.txt"), "keep");
}

}  // namespace
}  // namespace velquin::download
