// The self-updater: checks the release manifest, downloads a release's
// package whole into memory, verifies its minisign signature, installs it
// over the application folder and restarts into it.
//
// On Linux the application "bundle" is the installed application folder
// (the `cmake --install` layout): bin/<executable>, and
// share/applications/<bundle id>.desktop, which marks the folder as one
// the updater may replace. A package is a .tar.gz of such a folder, its
// members relative to the folder. Manifests name the platform
// "linux-<arch>-folder", or "linux-<arch>".
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/semver.h"
#include "pelk/bytes.h"

namespace velquin::update {

// The bundle kind: what an update replaces, and the manifest's name for it.
inline constexpr std::string_view kBundleKind = "folder";

// target_names: the manifest's platform keys for this build, most specific
// first ("linux-x86_64-folder", "linux-x86_64").
std::vector<std::string> target_names();

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // release-manifest addresses
  std::string pubkey;                  // minisign public key (Base64 of the key file)
  std::string current_version;         // the running version's text
  std::string bundle_id;               // names the desktop entry of the folder
  std::string ca_file;                 // tests only: trusted instead of the system's store
  std::filesystem::path executable;    // empty: the running executable
};

// updater_settings reads the "updater" plugin settings {"endpoints",
// "pubkey"}; values of another shape are left empty, for the updater to
// refuse when it is made.
UpdaterSettings updater_settings(const Json& updater, std::string current_version,
                                 std::string bundle_id, std::string ca_file);

// UpdaterPlugin: the updater as the application holds it, in its managed
// state; present only when updates are enabled.
struct UpdaterPlugin {
  UpdaterSettings settings;
};

// Release: what a check offered. Copies share the settings it was made under.
struct Release {
  std::string version;  // the version as text, "1.2.3-beta.1"
  std::string notes, pub_date;
  std::string url;        // the package address
  std::string signature;  // the package's minisign signature, as the manifest gave it
  std::shared_ptr<const UpdaterSettings> settings;
};

class Updater {
 public:
  // create checks the settings: at least one endpoint, a readable public
  // key and a semantic running version.
  static Result<Updater> create(UpdaterSettings settings);

  // check asks each endpoint in turn (Accept "application/json"): 204, or
  // a release not newer than the running version, is no release.
  Result<std::optional<Release>> check() const;

 private:
  explicit Updater(std::shared_ptr<const UpdaterSettings> s, SemVer current)
      : settings_(std::move(s)), current_(std::move(current)) {}
  std::shared_ptr<const UpdaterSettings> settings_;
  SemVer current_;
};

// parse_manifest: the release a manifest offers to `current`; nothing
// when it is not newer.
Result<std::optional<Release>> parse_manifest(const Json& manifest, const SemVer& current,
                                              std::shared_ptr<const UpdaterSettings> settings);

// download fetches the package (Accept "application/octet-stream") and
// returns it only once its signature holds.
Result<pelk::Bytes> download(const Release& release);

// verify checks the package against the release's signature and the
// settings' public key.
Result<void> verify(const Release& release, pelk::ByteView package);

// install unpacks the package beside the application folder, checks it and
// swaps it in; the folder is untouched when anything fails. Returns the
// executable to restart.
Result<std::filesystem::path> install(const Release& release, pelk::ByteView package);

// restart replaces this process with the executable; returns only on failure.
Result<void> restart(const std::filesystem::path& executable);

}  // namespace velquin::update
