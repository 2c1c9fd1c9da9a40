// An installed copy of the program finds, downloads, verifies and installs
// a newer signed package of its folder, and restarts into it: the process
// that answers afterwards is the new build.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "support/invoke_runner.h"
#include "update/release_server.h"
#include "update/updater.h"

namespace velquin::test {
namespace {

namespace fs = std::filesystem;

// install_copy: `cmake --install` of this build into prefix, with the
// given runner build as its bin/velquin-invoke.
bool install_copy(const fs::path& prefix, const std::string& runner, const fs::path& log) {
  if (run_program(
          {VELQUIN_CMAKE, "--install", VELQUIN_BUILD_DIR, "--prefix", prefix.string(), "--strip"},
          log) != 0)
    return false;
  std::error_code ec;
  fs::copy_file(fs::path(VELQUIN_RUNNERS_DIR) / runner, prefix / "bin/velquin-invoke",
                fs::copy_options::overwrite_existing, ec);
  return !ec;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(Restart, InstalledCopyUpdatesAndRestartsIntoTheNewBuild) {
  TempDir dir;
  ReleaseServer server;
  ASSERT_TRUE(server.ready()) << "nginx with TLS did not start";
  Signer signer(dir.path() / "keys");
  ASSERT_TRUE(signer.ready()) << "minisign could not make a key pair";

  // The installed copy, and the package of the next version's folder.
  const fs::path app = dir.path() / "opt/velquin";
  const fs::path stage = dir.path() / "stage";
  ASSERT_TRUE(install_copy(app, "update_runner_old", dir.path() / "install.log"));
  ASSERT_TRUE(install_copy(stage, "update_runner_new", dir.path() / "install.log"));
  const std::string next = VELQUIN_NEW_VERSION;
  const std::string pkg_name = "velquin-" + next + ".tar.gz";
  const fs::path pkg = dir.path() / pkg_name;
  ASSERT_EQ(run_program({"tar", "-C", stage.string(), "-czf", pkg.string(), "."}), 0);
  server.put("/pkg/" + pkg_name, read_file(pkg));
  const Json manifest = {{"version", next},
                         {"notes", "the next build"},
                         {"platforms",
                          {{update::target_names()[0],
                            {{"url", server.url("/pkg/" + pkg_name)},
                             {"signature", signer.sign_file(pkg, true, "velquin " + next)}}}}}};
  server.put("/desktop/latest.json", 200, manifest.dump());

  ::setenv("VELQUIN_TEST_UPDATE_ENDPOINT", server.url("/desktop/latest.json").c_str(), 1);
  ::setenv("VELQUIN_TEST_UPDATE_PUBKEY", signer.pubkey().c_str(), 1);
  ::setenv("VELQUIN_TEST_UPDATE_CA", server.ca_file().c_str(), 1);
  InvokeRunner runner(dir.path() / "home", InvokeRunner::Session::none,
                      {.env = {}, .program = (app / "bin/velquin-invoke").string(), .args = {}});
  auto version = [&] {
    runner.send({{"id", "v"}, {"runner", "version"}});
    return runner.read();
  };
  // The installed copy is this build's version.
  EXPECT_EQ(version()["version"], VELQUIN_OLD_VERSION);
  EXPECT_EQ(runner.call("update_enabled", Json::object())["ok"], true);
  EXPECT_EQ(runner.call("update_check", Json::object())["ok"].dump(),
            Json({{"kind", "found"}, {"version", next}}).dump());
  EXPECT_EQ(runner.call("update_download", Json::object())["ok"].dump(),
            Json({{"kind", "ready"}, {"version", next}}).dump());

  // Install answers nothing: the process becomes the new build. Further
  // requests go out only once the old build has stopped reading them.
  runner.send({{"id", "install"}, {"cmd", "update_install"}, {"args", Json::object()}});
  const std::string restarting =
      "[update] installed " + next + ", restarting " + (app / "bin/velquin-invoke").string();
  for (int i = 0; i < 6000 && runner.stderr_text().find(restarting) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(runner.stderr_text().find(restarting), std::string::npos) << runner.stderr_text();

  const Json after = version();
  EXPECT_EQ(after["id"], "v") << after.dump();  // no reply to the install came before it
  EXPECT_EQ(after["version"], next);
  // The new build starts with nothing pending, and finds itself up to date.
  EXPECT_EQ(runner.call("update_install", Json::object())["err"], "받아 둔 새 판이 없습니다");
  EXPECT_EQ(runner.call("update_check", Json::object())["ok"].dump(), R"({"kind":"latest"})");
  EXPECT_EQ(runner.finish(), 0) << runner.stderr_text();

  EXPECT_EQ(read_file(app / "bin/velquin-invoke"), read_file(stage / "bin/velquin-invoke"));
  EXPECT_EQ(names_in(app.parent_path()), std::vector<std::string>{"velquin"});
}

}  // namespace
}  // namespace velquin::test
