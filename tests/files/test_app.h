// TestApp: an application handle for calling command bodies directly. Its
// folders come from the real XDG resolver pointed at a fresh temporary home
// (XDG_DATA_HOME, XDG_CACHE_HOME and HOME set before any thread starts);
// it owns a small Runtime and a state registry.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "common/json.h"
#include "ipc/invocation.h"
#include "ipc/state.h"
#include "platform/paths.h"
#include "platform/runtime.h"

namespace velquin::test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* stem = "velquin-files-XXXXXX") {
  std::string tmpl = (fs::temp_directory_path() / stem).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline constexpr const char* kBundle = "app.velquin.test";

class TestApp : public ipc::App {
 public:
  TestApp() : home_(make_temp_dir()), paths_(kBundle) {
    ::setenv("HOME", (home_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
  }
  ~TestApp() override {
    runtime_.reset();  // joins its threads before the folders go
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  const platform::PathResolver& paths() const override { return paths_; }
  platform::Runtime& runtime() override { return *runtime_; }
  ipc::StateRegistry& state() override { return state_; }
  void run_on_main(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }

  const fs::path& home() const { return home_; }
  fs::path data_dir() const { return home_ / "data" / kBundle; }
  fs::path doc() const { return data_dir() / "doc"; }
  fs::path cache() const { return home_ / "cache" / kBundle; }

  // call runs a command body with a JSON payload.
  ipc::CommandResult call(ipc::CommandFn fn, std::string cmd, const Json& args) {
    ipc::Invocation inv;
    inv.cmd = std::move(cmd);
    inv.payload = args;
    inv.app = this;
    return fn(inv);
  }
  ipc::CommandResult call(ipc::CommandFn fn, std::string cmd, const char* args) {
    return call(fn, std::move(cmd), Json::parse(args));
  }
  // call_raw runs a command body with a raw body (or a JSON one) and headers.
  ipc::CommandResult call_raw(ipc::CommandFn fn, std::string cmd,
                              std::variant<Json, pelk::Bytes> body, ipc::Headers headers) {
    ipc::Invocation inv;
    inv.cmd = std::move(cmd);
    inv.payload = std::move(body);
    inv.headers = std::move(headers);
    inv.app = this;
    return fn(inv);
  }

 private:
  fs::path home_;
  platform::XdgPaths paths_;
  std::unique_ptr<platform::Runtime> runtime_ = std::make_unique<platform::Runtime>(2, 8);
  ipc::StateRegistry state_;
};

// json_of / bytes_of / error_of: the parts of a command's result.
inline Json json_of(const ipc::CommandResult& r) {
  if (!r || !std::holds_alternative<Json>(*r)) return Json("<not a JSON reply>");
  return std::get<Json>(*r);
}
inline pelk::Bytes bytes_of(const ipc::CommandResult& r) {
  if (!r || !std::holds_alternative<pelk::Bytes>(*r)) return {};
  return std::get<pelk::Bytes>(*r);
}
inline std::string error_of(const ipc::CommandResult& r) {
  return r ? "<success>" : r.error();
}

// OtherVolume: a folder on another file system than `near`: /dev/shm when
// it is one, else a tmpfs mounted for the test (needs privileges). Empty
// when neither is possible.
class OtherVolume {
 public:
  explicit OtherVolume(const fs::path& near, std::string size = "64m") {
    struct stat a {
    }, b{};
    if (::stat(near.c_str(), &a) != 0) return;
    fs::path shm = "/dev/shm";
    if (::stat(shm.c_str(), &b) == 0 && a.st_dev != b.st_dev && ::access(shm.c_str(), W_OK) == 0 &&
        size == "64m") {
      std::string tmpl = (shm / "velquin-vol-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
      return;
    }
    mount_point_ = make_temp_dir("velquin-mnt-XXXXXX");
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
      mounted_ = true;
      path_ = mount_point_;
    }
  }
  ~OtherVolume() {
    std::error_code ec;
    if (mounted_) {
      ::umount2(mount_point_.c_str(), MNT_DETACH);
    } else if (!path_.empty()) {
      fs::remove_all(path_, ec);
    }
    if (!mount_point_.empty()) fs::remove(mount_point_, ec);
  }
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;
  const fs::path& path() const { return path_; }
  bool mounted() const { return mounted_; }

 private:
  fs::path path_, mount_point_;
  bool mounted_ = false;
};

}  // namespace velquin::test
