// The update commands against a real release server: manifests, packages
// and signatures as a publisher makes them, and the pending-release state
// between the steps.
#include "update/updates.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/paths.h"
#include "platform/runtime.h"
#include "support/loopback.h"
#include "update/commands.h"
#include "update/package.h"
#include "update/release_server.h"

namespace velquin::update {
namespace {

namespace fs = std::filesystem;
// Serves as the bundle id in the updater settings, for the XDG paths and for the package's desktop
// entry and icon names, so all three agree.
constexpr const char* kBundle = "test.bundle";
constexpr const char* kManifest = "/desktop/latest.json";

// Each instance has its own state registry, so every test app keeps a separate Updates state; work
// meant for the main thread is handed to the runtime's spawn_blocking instead.
class TestApp final : public ipc::App {
 public:
  const platform::PathResolver& paths() const override { return paths_; }
  platform::Runtime& runtime() override { return runtime_; }
  ipc::StateRegistry& state() override { return state_; }
  void run_on_main(std::function<void()> fn) override { runtime_.spawn_blocking(std::move(fn)); }

 private:
  platform::XdgPaths paths_{kBundle};
  ipc::StateRegistry state_;
  platform::Runtime runtime_{2, 4};
};

// Answer: a reply as the front end sees it, the error text or the JSON.
std::string answer(const ipc::CommandResult& r) {
  // A failure yields its error text, and a success is taken to hold Json and is dumped compactly,
  // so expectations compare exact text such as {"kind":"latest"}.
  if (!r) return r.error();
  return std::get<Json>(*r).dump();
}

// Must match the reply's dump character for character, with kind before version.
std::string found(const std::string& v) {
  return R"({"kind":"found","version":")" + v + "\"}";
}
std::string ready(const std::string& v) {
  return R"({"kind":"ready","version":")" + v + "\"}";
}
const std::string kLatest = R"({"kind":"latest"})";
const std::string kOff = R"({"kind":"off"})";

// Each test gets a new temporary folder, release server, two key pairs and an installed app folder
// whose bin/app prints old. Members initialise in declaration order, so dir_ exists before the
// signers and app_dir_ use its path.
class Updates_ : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "nginx with TLS did not start";
    ASSERT_TRUE(signer_.ready()) << "minisign could not make a key pair";
    ASSERT_TRUE(other_signer_.ready());
    // The folder is on disk before any install, so the executable in the settings points at a real
    // bin/app.
    test::make_app_folder(app_dir_, "app", kBundle, "old");
    app_ = make_app(true, kManifest);
  }

  std::unique_ptr<TestApp> make_app(bool enabled, const std::string& manifest_path,
                                    const std::string& running = "1.0.0") {
    // Always trusts the test server's certificate; make_app_at is for other addresses and trust
    // settings.
    return make_app_at(enabled, server_.url(manifest_path), server_.ca_file().string(), running);
  }
  // make_app_at: the manifest at any address; an empty ca_file trusts the
  // system's store.
  std::unique_ptr<TestApp> make_app_at(bool enabled, const std::string& manifest_url,
                                       const std::string& ca_file,
                                       const std::string& running = "1.0.0") {
    // When enabled is false, no UpdaterPlugin is registered and only the Updates state answers.
    auto app = std::make_unique<TestApp>();
    if (enabled) {
      auto plugin = std::make_shared<UpdaterPlugin>();
      // pubkey is always signer_'s, so anything signed by other_signer_ fails verification;
      // running is the version that a manifest's version is compared against.
      plugin->settings = UpdaterSettings{.endpoints = {manifest_url},
                                         .pubkey = signer_.pubkey(),
                                         .current_version = running,
                                         .bundle_id = kBundle,
                                         .ca_file = ca_file,
                                         .executable = app_dir_ / "bin/app"};
      EXPECT_TRUE(app->state().manage(std::move(plugin)));
    }
    EXPECT_TRUE(app->state().manage(std::make_shared<Updates>(enabled)));
    return app;
  }

  // Every command gets an empty JSON object as payload and, by default, the fixture's app_.
  std::string call(ipc::CommandFn fn, TestApp* app = nullptr) {
    ipc::Invocation inv;
    inv.payload = Json::object();
    inv.app = app ? app : app_.get();
    return answer(fn(inv));
  }
  std::string check(TestApp* app = nullptr) { return call(&update_check, app); }
  std::string download(TestApp* app = nullptr) { return call(&update_download, app); }
  std::string install(TestApp* app = nullptr) { return call(&update_install, app); }

  // publish: a manifest at `path` offering `version` from `pkg_path`, signed.
  void publish(const std::string& version, const std::string& pkg_path, const pelk::Bytes& pkg,
               const std::string& path = kManifest, bool prehashed = true) {
    // The package is stored before the manifest that names it, so it is already there when a check
    // finds the release.
    server_.put(pkg_path, pkg);
    publish_manifest(version, pkg_path, signer_.sign(pkg, prehashed), path);
  }
  void publish_manifest(const std::string& version, const std::string& pkg_path,
                        const std::string& signature, const std::string& path = kManifest) {
    // Only target_names()[0] is listed under platforms, the first of the two names the check
    // accepts.
    Json m = {{"version", version},
              {"notes", "fixes"},
              {"pub_date", "2025-01-02T03:04:05Z"},
              {"platforms",
               {{target_names()[0], {{"url", server_.url(pkg_path)}, {"signature", signature}}}}}};
    server_.put(path, 200, m.dump(), {{"Content-Type", "application/json"}});
  }

  test::TempDir dir_;
  test::ReleaseServer server_;
  test::Signer signer_{dir_.path() / "keys"};
  test::Signer other_signer_{dir_.path() / "other-keys"};
  fs::path app_dir_ = dir_.path() / "opt/velquin";
  std::unique_ptr<TestApp> app_;
  // The same layout with a script that prints new, so bin/app's size changes if an install goes
  // through.
  const pelk::Bytes pkg_ = test::tar_gz(test::app_members("app", kBundle, "new"));
};

TEST_F(Updates_, DisabledNeverReachesTheUpdater) {
  publish("2.0.0", "/pkg", pkg_);
  auto off = make_app(false, kManifest);
  // With a release published, the disabled app still reaches no server: requests() stays empty,
  // while the fixture's enabled app still answers true.
  EXPECT_EQ(call(&update_enabled, off.get()), "false");
  EXPECT_EQ(check(off.get()), kOff);
  EXPECT_EQ(download(off.get()), kOff);
  EXPECT_EQ(install(off.get()), "업데이트를 쓰지 않는 판입니다");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(call(&update_enabled), "true");
}

TEST_F(Updates_, WhichReleaseTheCheckOffers) {
  // The second name the check accepts; a manifest keyed only by it still yields a release.
  const std::string generic = target_names()[1];
  // Top-level url and signature form; the signature "s" is never verified, because these cases
  // only check, and a download is run only where nothing was found.
  auto single = [&](const char* v) {
    return Json{{"version", v}, {"url", server_.url("/p")}, {"signature", "s"}}.dump();
  };
  auto platform = [&](const char* v, const std::string& key) {
    return Json{{"version", v},
                {"platforms", {{key, {{"url", server_.url("/p")}, {"signature", "s"}}}}}}
        .dump();
  };
  struct Case {
    std::string label;
    int status;
    std::string body;
    std::string reply;  // for the running version 1.0.0
  };
  // For a running 1.0.0: 1.0.0-rc.1 ranks below it and gives latest, 1.0.0+build.5 is offered, and
  // the leading v of v1.2.0 is dropped from the reported version.
  const std::vector<Case> cases = {
      {"newer", 200, platform("1.0.1", target_names()[0]), found("1.0.1")},
      {"equal", 200, platform("1.0.0", target_names()[0]), kLatest},
      {"older", 200, platform("0.9.9", target_names()[0]), kLatest},
      {"pre-release of the running version", 200, single("1.0.0-rc.1"), kLatest},
      {"pre-release of the next", 200, single("1.0.1-rc.1"), found("1.0.1-rc.1")},
      {"build metadata breaks the tie", 200, single("1.0.0+build.5"), found("1.0.0+build.5")},
      {"tag-style version", 200, single("v1.2.0"), found("1.2.0")},
      {"platform without bundle kind", 200, platform("1.1.0", generic), found("1.1.0")},
      {"single-package form", 200, single("3.0.0"), found("3.0.0")},
      {"no release", 204, "", kLatest},
      {"no package for this platform", 200, platform("2.0.0", "darwin-aarch64"),
       "The release manifest has no package for " + target_names()[0] + " or " + generic},
      {"single form without a signature", 200,
       Json{{"version", "2.0.0"}, {"url", "https://x.example/p"}}.dump(),
       "Invalid release manifest: the manifest has no text \"signature\""},
      {"not a version", 200, single("2.0"),
       "Invalid release manifest: \"2.0\" is not a semantic version"},
      {"not JSON", 200, "<html>",
       "The release manifest from " + server_.url("/m") + " is not JSON"},
      {"server error", 500, "",
       "The update endpoint " + server_.url("/m") + " answered status 500"},
  };
  for (const Case& c : cases) {
    server_.put("/m", c.status, c.body);
    // A fresh app for each case, so no release kept by an earlier case carries over.
    auto app = make_app(true, "/m");
    EXPECT_EQ(check(app.get()), c.reply) << c.label;
    // Only a release found is kept for the download.
    if (c.reply.starts_with("{\"kind\":\"found\"")) continue;
    // Every case that did not find a release leaves download answering the same error.
    EXPECT_EQ(download(app.get()), "받을 새 판이 없습니다") << c.label;
  }
}

TEST_F(Updates_, RedirectsAreFollowedButTheManifestStaysOnHttps) {
  // The relative Location on the same HTTPS server is followed to /real.json; a Location on plain
  // http is refused, and the error names the starting URL.
  publish("1.5.0", "/pkg", pkg_, "/real.json");
  server_.put("/moved.json", 302, "", {{"Location", "/real.json"}});
  auto app = make_app(true, "/moved.json");
  EXPECT_EQ(check(app.get()), found("1.5.0"));
  server_.put("/away.json", 302, "", {{"Location", "http://127.0.0.1:1/latest.json"}});
  auto away = make_app(true, "/away.json");
  EXPECT_EQ(check(away.get()), server_.url("/away.json") + " redirects away from https");
}

// A request that fails answers why, in the HTTP client's words, after the
// address: the check and the download alike.
TEST_F(Updates_, FailedRequestsSayWhy) {
  // A release is published so the by-name and untrusted cases reach a working server.
  publish("1.5.0", "/pkg", pkg_);
  const std::string ca = server_.ca_file().string();
  std::string by_name = server_.url(kManifest);
  by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
  // free_port gives a port that nothing here listens on, so the connection is refused.
  const std::string closed =
      "https://127.0.0.1:" + std::to_string(test::free_port()) + "/desktop/latest.json";
  struct Case {
    std::string label;
    std::string url;
    std::string ca_file;
    std::string cause;  // a part of the client's words
  };
  // An empty ca_file falls back to the system store, which does not hold the test server's
  // self-signed certificate.
  const std::vector<Case> cases = {
      {"untrusted certificate", server_.url(kManifest), "", "SSL certificate problem"},
      {"wrong host name", by_name, ca,
       "no alternative certificate subject name matches target host name 'localhost'"},
      {"refused connection", closed, ca, "Couldn't connect to server"},
      {"unknown host", "https://nothing.invalid/desktop/latest.json", ca,
       "Could not resolve host: nothing.invalid"},
  };
  for (const Case& c : cases) {
    auto app = make_app_at(true, c.url, c.ca_file);
    const std::string got = check(app.get());
    const std::string start = "The request to " + c.url + " failed: ";
    EXPECT_TRUE(got.starts_with(start)) << c.label << ": " << got;
    // The cause is searched only after the fixed prefix, so it has to come from the client's
    // message, not from the URL.
    EXPECT_NE(got.find(c.cause, start.size()), std::string::npos) << c.label << ": " << got;
  }
  // A package whose server has gone.
  auto app = make_app(true, kManifest);
  // The package URL points at the closed port; the check still finds the release because only the
  // manifest is fetched, and the download then fails naming that URL.
  Json m = {{"version", "1.5.0"}, {"url", closed}, {"signature", signer_.sign(pkg_)}};
  server_.put(kManifest, 200, m.dump());
  EXPECT_EQ(check(app.get()), found("1.5.0"));
  const std::string got = download(app.get());
  EXPECT_TRUE(got.starts_with("The request to " + closed + " failed: ")) << got;
  EXPECT_NE(got.find("Couldn't connect to server"), std::string::npos) << got;
}

TEST_F(Updates_, DownloadKeepsTheVerifiedPackage) {
  // Each pass uses a fresh app and its own package path, so asked() starts at 0 for each signature
  // form.
  for (bool prehashed : {true, false}) {
    auto app = make_app(true, kManifest);
    const std::string pkg_path = prehashed ? "/pkg-hashed" : "/pkg-legacy";
    publish("1.2.0", pkg_path, pkg_, kManifest, prehashed);
    EXPECT_EQ(check(app.get()), found("1.2.0"));
    EXPECT_EQ(download(app.get()), ready("1.2.0"));
    EXPECT_EQ(server_.asked(pkg_path), 1);
    // The last request is the package fetch, which asks for an octet-stream.
    const test::HttpRequest req = server_.requests().back();
    EXPECT_EQ(req.header("accept"), "application/octet-stream");
    // Held: neither a second download nor a check of the same version fetches again.
    EXPECT_EQ(download(app.get()), ready("1.2.0"));
    EXPECT_EQ(check(app.get()), found("1.2.0"));
    EXPECT_EQ(download(app.get()), ready("1.2.0"));
    EXPECT_EQ(server_.asked(pkg_path), 1);
    // A check that finds nothing forgets release and package.
    server_.put(kManifest, 204, "");
    EXPECT_EQ(check(app.get()), kLatest);
    EXPECT_EQ(install(app.get()), "받아 둔 새 판이 없습니다");
  }
  // Every manifest fetch in both passes asked for JSON.
  for (const auto& req : server_.requests())
    if (req.path == kManifest) {
      EXPECT_EQ(req.header("accept"), "application/json");
    }
}

TEST_F(Updates_, FailedDownloadKeepsTheRelease) {
  struct Case {
    std::string label;
    std::string pkg_path;
    std::string signature;
    std::string error;
  };
  // The package is missing, signed over other bytes, signed with the other key, or given a
  // signature that is not minisign text.
  const std::vector<Case> cases = {
      {"missing package", "/gone", signer_.sign(pkg_), "Download request failed with status: 404"},
      {"bad signature", "/bad", signer_.sign({'x'}), "The package does not match its signature"},
      {"another key", "/other", other_signer_.sign(pkg_), "The package was signed with key "},
      {"unreadable signature", "/junk", "junk", "Invalid package signature: "},
  };
  for (const Case& c : cases) {
    auto app = make_app(true, kManifest);
    // /gone is never put, so it answers the default 404.
    if (c.pkg_path != "/gone") server_.put(c.pkg_path, pkg_);
    publish_manifest("1.3.0", c.pkg_path, c.signature);
    EXPECT_EQ(check(app.get()), found("1.3.0")) << c.label;
    const std::string first = download(app.get());
    // starts_with, because key and parse errors add details after this text.
    EXPECT_TRUE(first.starts_with(c.error)) << c.label << ": " << first;
    EXPECT_EQ(install(app.get()), "받아 둔 새 판이 없습니다") << c.label;
    // The release stays without a package, and the next download fetches again.
    const int asked = server_.asked(c.pkg_path);
    EXPECT_EQ(download(app.get()), first) << c.label;
    // An unreadable signature makes no further fetch on the retry, while the other cases fetch
    // once more.
    EXPECT_EQ(server_.asked(c.pkg_path), asked + (c.label == "unreadable signature" ? 0 : 1));
  }
  // Once the package is there, the same release downloads.
  auto app = make_app(true, kManifest);
  // /late is not put yet, so the first download gets a 404; after the put, the release kept since
  // the check downloads without a new check.
  publish_manifest("1.3.0", "/late", signer_.sign(pkg_));
  EXPECT_EQ(check(app.get()), found("1.3.0"));
  EXPECT_EQ(download(app.get()), "Download request failed with status: 404");
  server_.put("/late", pkg_);
  EXPECT_EQ(download(app.get()), ready("1.3.0"));
}

TEST_F(Updates_, SameVersionKeepsTheFirstRecord) {
  publish("1.4.0", "/first", pkg_);
  EXPECT_EQ(check(), found("1.4.0"));
  // A second manifest with the same version but another package path does not replace the release
  // kept by the first check, so only /first is fetched.
  publish("1.4.0", "/second", pkg_);
  EXPECT_EQ(check(), found("1.4.0"));
  EXPECT_EQ(download(), ready("1.4.0"));
  EXPECT_EQ(server_.asked("/first"), 1);
  EXPECT_EQ(server_.asked("/second"), 0);
}

TEST_F(Updates_, ACheckDuringADownload) {
  struct Case {
    std::string label;
    std::function<void()> change;  // what the server offers once the download runs
    std::string check, download;
  };
  const std::vector<Case> cases = {
      {"same version", [] {}, found("1.6.0"), ready("1.6.0")},
      {"another version", [&] { publish("1.7.0", "/pkg-next", pkg_); }, found("1.7.0"),
       "받는 사이에 새 판이 바뀌었습니다"},
      {"no release", [&] { server_.put(kManifest, 204, ""); }, kLatest,
       "받는 사이에 새 판이 바뀌었습니다"},
  };
  // A fresh gated path per case keeps the gates and counts of earlier cases out of the way.
  int n = 0;
  for (const Case& c : cases) {
    auto app = make_app(true, kManifest);
    const std::string gated = "/pkg-gated-" + std::to_string(n++);
    publish("1.6.0", gated, pkg_);
    server_.gate(gated);
    EXPECT_EQ(check(app.get()), found("1.6.0")) << c.label;
    // The download runs on another thread; the lambda captures by reference, and pending.get()
    // below waits for it before app goes out of scope.
    auto pending = std::async(std::launch::async, [&] { return download(app.get()); });
    server_.wait_asked(gated);  // the download holds its copy of the release now
    c.change();
    // Same version: found, and the download completes. Another version or no release: the download
    // then fails with its changed-release error, and install has nothing held.
    EXPECT_EQ(check(app.get()), c.check) << c.label;
    server_.open_gate(gated);
    EXPECT_EQ(pending.get(), c.download) << c.label;
    if (c.download != ready("1.6.0")) {
      EXPECT_EQ(install(app.get()), "받아 둔 새 판이 없습니다") << c.label;
    }
  }
}

TEST_F(Updates_, FailedInstallKeepsReleaseAndPackage) {
  // The size of the old script, compared after each failed install.
  auto before = fs::file_size(app_dir_ / "bin/app");
  struct Case {
    std::string label;
    pelk::Bytes package;
    fs::path executable;
    std::string error;
  };
  auto dotdot = test::app_members("app", kBundle, "new");
  // A member whose path climbs out of the install folder through "..".
  dotdot.push_back({"./share/../../escape", test::Member::Kind::file, "x"});
  // Missing executable: the package's binary is named other, so there is no bin/app. Not
  // installed: the executable's folder is loose, not bin.
  const std::vector<Case> cases = {
      {"unsafe member", test::tar_gz(dotdot), app_dir_ / "bin/app",
       "Invalid package: ./share/../../escape: \"..\" in the path"},
      {"no executable", test::tar_gz(test::app_members("other", kBundle, "new")),
       app_dir_ / "bin/app", "Invalid package: it has no executable bin/app"},
      {"not installed", pkg_, dir_.path() / "loose/app",
       "Not an installed application folder: " + (dir_.path() / "loose/app").string() +
           " is not in a bin folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Built by hand instead of through make_app, because the executable differs per case.
    auto app = std::make_unique<TestApp>();
    auto plugin = std::make_shared<UpdaterPlugin>();
    plugin->settings = UpdaterSettings{.endpoints = {server_.url(kManifest)},
                                       .pubkey = signer_.pubkey(),
                                       .current_version = "1.0.0",
                                       .bundle_id = kBundle,
                                       .ca_file = server_.ca_file().string(),
                                       .executable = c.executable};
    ASSERT_TRUE(app->state().manage(std::move(plugin)));
    ASSERT_TRUE(app->state().manage(std::make_shared<Updates>(true)));
    // A fresh package path per case, so asked() is exactly 1 after one download.
    const std::string pkg_path = "/pkg-bad-" + std::to_string(n++);
    publish("1.8.0", pkg_path, c.package);
    EXPECT_EQ(check(app.get()), found("1.8.0")) << c.label;
    EXPECT_EQ(download(app.get()), ready("1.8.0")) << c.label;
    // The same install can be tried again: release and package stay.
    EXPECT_EQ(install(app.get()), c.error) << c.label;
    EXPECT_EQ(install(app.get()), c.error) << c.label;
    EXPECT_EQ(download(app.get()), ready("1.8.0")) << c.label;
    EXPECT_EQ(server_.asked(pkg_path), 1) << c.label;
    // bin/app keeps the old script's size, so no failed install changed it.
    EXPECT_EQ(fs::file_size(app_dir_ / "bin/app"), before) << c.label;
  }
}

TEST_F(Updates_, ABrokenLockAnswersEveryCommandButEnabled) {
  publish("1.9.0", "/pkg", pkg_);
  EXPECT_EQ(check(), found("1.9.0"));
  auto updates = app_->state().get<Updates>();
  try {
    // The holder is destroyed while the exception unwinds; afterwards the three commands that use
    // the pending release all answer the same lock error, and update_enabled still answers true.
    auto held = updates->pending.lock();
    ASSERT_TRUE(held);
    throw std::runtime_error("a holder ends abnormally");
  } catch (const std::runtime_error&) {
  }
  for (ipc::CommandFn fn : {&update_check, &update_download, &update_install})
    EXPECT_EQ(call(fn), "업데이트 상태를 잠그지 못했습니다");
  EXPECT_EQ(call(&update_enabled), "true");
}

}  // namespace
}  // namespace velquin::update
