/*
 * Implements the four update commands over the managed Updates found under "updates": check stores
 * a newer release in the shared pending slot, download adds that release's package bytes to the
 * slot, install verifies and installs those bytes and then restarts, and enabled reports the flag.
 * The pending slot is the only state the commands share, and every access goes through lock(); a
 * failed lock becomes an error. Check and download release the lock during network work and lock
 * again to store the result. Install holds the lock across verification and installation, so the
 * bytes cannot change between the two.
 */
#include "update/commands.h"

#include <cstdio>

#include "ipc/managed.h"
#include "update/updates.h"

namespace velquin::update {
namespace {

// Error text returned by check, download and install whenever pending.lock() yields nothing.
constexpr const char* kLockBroken = "업데이트 상태를 잠그지 못했습니다";

// Builds the reply object {"kind": k}; the second overload adds "version" to it.
Json kind(const char* k) {
  Json out = Json::object();
  out["kind"] = k;
  return out;
}

Json kind(const char* k, const std::string& version) {
  Json out = kind(k);
  out["version"] = version;
  return out;
}

// updater_for: the updater made from the application's updater plugin.
Result<Updater> updater_for(const ipc::Invocation& inv) {
  // Without an app, or without an UpdaterPlugin in its state, this is an error. The Updater is
  // rebuilt from the plugin's settings on every call, so create's checks run each time.
  auto plugin = inv.app != nullptr ? inv.app->state().get<UpdaterPlugin>() : nullptr;
  if (!plugin) return error(std::string("The updater is not registered"));
  return Updater::create(plugin->settings);
}

}  // namespace

ipc::CommandResult update_check(ipc::Invocation& inv) {
  auto updates = ipc::managed<Updates>(inv, "updates");
  if (!updates) return error(std::move(updates).error());
  Updates& u = **updates;
  // A disabled build answers {"kind":"off"} here, not an error; install treats the same case as an
  // error.
  if (!u.enabled) return ipc::Reply(kind("off"));
  auto updater = updater_for(inv);
  if (!updater) return error(std::move(updater).error());
  // The manifest is fetched with no lock held.
  auto found = updater->check();
  if (!found) return error(std::move(found).error());

  // The lock is taken only after the fetch, so a slow server does not block download or install.
  auto slot = u.pending.lock();
  if (!slot) return error(kLockBroken);
  std::optional<PendingUpdate>& pending = **slot;
  // An empty optional means no newer release. Clearing the slot makes a later download or install
  // fail until a release is found.
  if (!*found) {
    pending.reset();
    return ipc::Reply(kind("latest"));
  }
  // Copied before the release may be moved into the slot below, because the reply still needs it.
  const std::string version = (*found)->version;
  // The same version keeps what is stored, package included.
  if (!pending || pending->release.version != version)
    pending = PendingUpdate{std::move(**found), std::nullopt};
  return ipc::Reply(kind("found", version));
}

ipc::CommandResult update_download(ipc::Invocation& inv) {
  auto updates = ipc::managed<Updates>(inv, "updates");
  if (!updates) return error(std::move(updates).error());
  Updates& u = **updates;
  if (!u.enabled) return ipc::Reply(kind("off"));

  Release release;
  {
    auto slot = u.pending.lock();
    if (!slot) return error(kLockBroken);
    std::optional<PendingUpdate>& pending = **slot;
    if (!pending) return error("받을 새 판이 없습니다");
    // Bytes are already held for this release, so no second download is made.
    if (pending->bytes) return ipc::Reply(kind("ready", pending->release.version));
    // A copy of the release is taken so that the download can use it after the lock is released.
    release = pending->release;
  }
  // The download runs with the lock released.
  auto bytes = download(release);
  if (!bytes) return error(std::move(bytes).error());

  // The slot is locked again to store the bytes that were fetched.
  auto slot = u.pending.lock();
  if (!slot) return error(kLockBroken);
  std::optional<PendingUpdate>& pending = **slot;
  // A check during the download may have cleared the slot or replaced it with another version.
  // Storing these bytes then would attach a package to the wrong release.
  if (!pending || pending->release.version != release.version)
    return error("받는 사이에 새 판이 바뀌었습니다");
  pending->bytes = std::move(*bytes);
  return ipc::Reply(kind("ready", release.version));
}

ipc::CommandResult update_install(ipc::Invocation& inv) {
  auto updates = ipc::managed<Updates>(inv, "updates");
  if (!updates) return error(std::move(updates).error());
  Updates& u = **updates;
  // Here a disabled build is an error, unlike the "off" reply from check and download.
  if (!u.enabled) return error("업데이트를 쓰지 않는 판입니다");

  std::filesystem::path executable;
  {
    // Held across the signature check and the replacement.
    auto slot = u.pending.lock();
    if (!slot) return error(kLockBroken);
    std::optional<PendingUpdate>& pending = **slot;
    if (!pending || !pending->bytes) return error("받아 둔 새 판이 없습니다");
    // Verified again even though download verified the bytes, under the same lock that install
    // uses.
    if (auto ok = verify(pending->release, *pending->bytes); !ok)
      return error(std::move(ok).error());
    auto installed = install(pending->release, *pending->bytes);
    if (!installed) return error(std::move(installed).error());
    executable = std::move(*installed);
    std::fprintf(stderr, "[update] installed %s, restarting %s\n", pending->release.version.c_str(),
                 executable.c_str());
  }
  // The closing scope above has released the slot's lock before restart runs.
  auto r = restart(executable);
  return error(std::move(r).error());
}

ipc::CommandResult update_enabled(ipc::Invocation& inv) {
  auto updates = ipc::managed<Updates>(inv, "updates");
  if (!updates) return error(std::move(updates).error());
  // Replies with a bare JSON boolean, not a kind object.
  return ipc::Reply(Json((*updates)->enabled));
}

}  // namespace velquin::update
