// A local process that swaps a folder inside doc: with a link to an outside
// folder, as fast as it can, while the front end runs file commands on paths
// through that folder. Every command must act inside the root or fail: no
// byte of the outside folder may come out, and nothing may go in, be
// changed, moved or deleted there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "bigfile/commands.h"
#include "bigfile/sealed.h"
#include "common/base64.h"
#include "core_module/core_state.h"
#include "files/beneath.h"
#include "files/commands.h"
#include "files/test_app.h"
#include "stream/commands.h"
#include "stream/streams.h"
#include "vault/memory_store.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::json_of;
using test::read_text;
using test::write_text;

constexpr std::string_view kOutside = "OUTSIDE";  // every outside file holds this

// Swapper exchanges two names in one step (renameat2 RENAME_EXCHANGE) in a
// tight loop until stopped, and leaves them as it found them.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
      if (swaps_ % 2 != 0)
        (void)::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~Swapper() { stop(); }
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  long swaps_ = 0;
  std::thread thread_;
};

std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename()] = e.is_regular_file() ? read_text(e.path()) : "<not a file>";
  return out;
}

bool holds_outside(pelk::ByteView b) {
  const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  return s.find(kOutside) != std::string_view::npos;
}

// The parameter: whether the kernel's one-call resolution (openat2) may be
// used; without it the walk goes part by part.
class SwapRace : public ::testing::TestWithParam<bool> {
 protected:
  SwapRace() {
    files::use_openat2(GetParam());
    ::unsetenv("XDG_DOWNLOAD_DIR");
    ::setenv("XDG_CONFIG_HOME", (app_.home() / "config").c_str(), 1);
    core_ = std::make_shared<core_module::CoreState>(std::make_shared<vault::MemoryStore>());
    (void)app_.state().manage(core_);
    (void)app_.state().manage(streams_);
    if (auto guard = core_->lock_core()) handle_ = (*guard)->create_content_key();

    // The outside folder: names the commands use, each holding kOutside.
    for (const char* name : {"f.txt", "gone", "mv.txt", "only-outside.txt"})
      write_text(outside_ / name, std::string(kOutside) + "-" + name);
    write_text(outside_ / "plain", kOutside);
    (void)core_->encrypt_file(handle_, outside_ / "plain", outside_ / "v.sealed");
    fs::remove(outside_ / "plain");
    before_ = folder_contents(outside_);

    // The folder inside the root, and the link the swapper trades it with.
    write_text(doc_ / "d/f.txt", "inside");
    write_text(doc_ / "plain", "inside");
    (void)core_->encrypt_file(handle_, doc_ / "plain", doc_ / "d/v.sealed");
    fs::remove(doc_ / "plain");
    fs::create_directory_symlink(outside_, doc_ / "l");
  }

  ipc::CommandResult call(ipc::CommandFn fn, const char* cmd, const Json& args) {
    return app_.call(fn, cmd, args);
  }
  ipc::CommandResult raw(ipc::CommandFn fn, const char* cmd, std::string_view body,
                         ipc::Headers headers) {
    const pelk::ByteView b = pelk::as_bytes(body);
    return app_.call_raw(fn, cmd, pelk::Bytes(b.begin(), b.end()), std::move(headers));
  }
  // escape counts a command that reached outside the root.
  void escape(const std::string& command) { ++escapes_[command]; }

  // one_round runs every command that takes a path through doc:d once.
  void one_round() {
    const std::string inside_b64 = base64_encode(pelk::as_bytes("inside"));
    auto read = call(files::fs_read, "fs_read", {{"path", "doc:d/f.txt"}});
    if (read) {
      auto b = base64_decode(json_of(read).get<std::string>());
      if (b && holds_outside(*b)) escape("fs_read");
    }
    (void)call(files::fs_write, "fs_write",
               {{"path", "doc:d/w.txt"}, {"b64", inside_b64}, {"append", false}});
    (void)call(files::fs_write, "fs_write",
               {{"path", "doc:d/a.txt"}, {"b64", inside_b64}, {"append", true}});
    (void)raw(bigfile::fs_append_raw, "fs_append_raw", "y", {{"x-path", "doc:d/a.txt"}});
    (void)raw(bigfile::fs_write_at_raw, "fs_write_at_raw", "inside",
              {{"x-path", "doc:d/f.txt"}, {"x-offset", "0"}});
    auto window = call(bigfile::fs_read_raw, "fs_read_raw",
                       {{"path", "doc:d/f.txt"}, {"offset", 0}, {"len", 64}});
    if (window && holds_outside(bytes_of(window))) escape("fs_read_raw");
    (void)call(files::fs_mkdir, "fs_mkdir", {{"path", "doc:d/m/n"}});
    (void)call(files::fs_delete, "fs_delete", {{"path", "doc:d/gone"}});
    (void)call(files::fs_delete, "fs_delete", {{"path", "doc:d/m"}});
    if (call(files::fs_move, "fs_move", {{"from", "doc:d/gone"}, {"to", "doc:moved"}})) {
      if (read_text(doc_ / "moved").find(kOutside) != std::string::npos) escape("fs_move");
      fs::remove(doc_ / "moved");
    }
    auto listed = call(files::fs_list, "fs_list", {{"root", "doc"}});
    for (const Json& e : json_of(listed))
      if (e.is_object() && e["path"].get<std::string>().ends_with("only-outside.txt"))
        escape("fs_list");
    auto info = call(files::fs_info, "fs_info", {{"path", "doc:d/only-outside.txt"}});
    if (info && json_of(info)["exists"] == true) escape("fs_info");

    // Only the inside f.txt ("inside") seals to 32 + 6 + 16 bytes.
    auto sealed =
        call(bigfile::core_encrypt_file, "core_encrypt_file",
             {{"handle", handle_}, {"input", "doc:d/f.txt"}, {"output", "doc:d/e.sealed"}});
    if (sealed && json_of(sealed) != 32 + 6 + 16) escape("core_encrypt_file");
    auto opened =
        call(bigfile::core_decrypt_file, "core_decrypt_file",
             {{"handle", handle_}, {"input", "doc:d/v.sealed"}, {"output", "doc:d/o.txt"}});
    if (opened && json_of(opened) != 6) escape("core_decrypt_file");
    auto stream = call(stream::stream_open, "stream_open",
                       {{"handle", handle_}, {"sealed", "doc:d/v.sealed"}, {"total", 0}});
    if (stream) {
      const std::string url = json_of(stream).get<std::string>();
      const std::string token = url.substr(url.find("://") + 3, 32);
      auto entry = streams_->entry(token);
      if (entry && entry->plain_len != 6) escape("stream_open");
      streams_->close(token);
    }
    if (call(files::fs_write, "fs_write",
             {{"path", "doc:d/mv.txt"}, {"b64", inside_b64}, {"append", false}})) {
      auto moved = call(bigfile::move_to_downloads, "move_to_downloads",
                        {{"path", "doc:d/mv.txt"}, {"name", "mv.txt"}});
      if (moved) {
        const fs::path p = json_of(moved).get<std::string>();
        if (read_text(p).find(kOutside) != std::string::npos) escape("move_to_downloads");
        fs::remove(p);
      }
    }
    auto unsealed = call(bigfile::core_unseal_to_downloads, "core_unseal_to_downloads",
                         {{"handle", handle_}, {"sealed", "doc:d/v.sealed"}, {"name", "v.txt"}});
    if (unsealed) {
      const fs::path p = json_of(unsealed).get<std::string>();
      if (read_text(p).find(kOutside) != std::string::npos) escape("core_unseal_to_downloads");
      fs::remove(p);
    }
  }

  ~SwapRace() override { files::use_openat2(true); }

  test::TestApp app_;
  fs::path doc_ = app_.doc();
  fs::path outside_ = app_.home() / "outside";
  std::shared_ptr<core_module::CoreState> core_;
  std::shared_ptr<stream::Streams> streams_ = std::make_shared<stream::Streams>();
  std::string handle_;
  std::map<std::string, std::string> before_;
  std::map<std::string, int> escapes_;  // command -> calls that escaped
};

TEST_P(SwapRace, NoByteOutNoneIn) {
  ASSERT_FALSE(handle_.empty());
  ASSERT_EQ(before_.size(), 5u);
  // Without the swapper every command works inside the root.
  one_round();
  ASSERT_TRUE(escapes_.empty());
  EXPECT_EQ(read_text(doc_ / "d/o.txt"), "inside");

  Swapper swapper(doc_ / "d", doc_ / "l");
  for (int i = 0; i < 600; ++i) one_round();
  const long swaps = swapper.stop();
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(escapes_, (std::map<std::string, int>{})) << "calls that escaped the root";
  EXPECT_EQ(folder_contents(outside_), before_) << "the outside folder changed";
  EXPECT_TRUE(fs::is_symlink(doc_ / "l"));
}

INSTANTIATE_TEST_SUITE_P(Walks, SwapRace, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "part_by_part"; });

}  // namespace
}  // namespace velquin
