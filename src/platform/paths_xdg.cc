#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

#include "common/format.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;

// env_dir: an absolute folder from the environment; relative or empty values
// count as unset, as the XDG base-directory rules say.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// resolved: the path with the links, "." and ".." of its existing part
// resolved and the rest as written, so that two names of one folder
// compare equal.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// within: inner is outer itself or lies inside it (both resolved).
bool within(const fs::path& inner, const fs::path& outer) {
  const fs::path i = resolved(inner), o = resolved(outer);
  return std::mismatch(o.begin(), o.end(), i.begin(), i.end()).first == o.end();
}

}  // namespace

XdgPaths::XdgPaths(std::string bundle_id) : bundle_id_(std::move(bundle_id)) {}

Result<fs::path> XdgPaths::home_dir() const {
  const char* h = std::getenv("HOME");
  if (h == nullptr || *h == 0) return error("HOME is not set");
  fs::path p(h);
  if (!p.is_absolute()) return error(format_msg("HOME is not an absolute path: {}", h));
  return p;
}

Result<fs::path> XdgPaths::data_base() const {
  if (auto d = env_dir("XDG_DATA_HOME")) return *d;
  auto home = home_dir();
  if (!home) return home;
  return *home / ".local" / "share";
}

Result<fs::path> XdgPaths::cache_base() const {
  if (auto d = env_dir("XDG_CACHE_HOME")) return *d;
  auto home = home_dir();
  if (!home) return home;
  return *home / ".cache";
}

Result<fs::path> XdgPaths::app_data_dir() const {
  auto base = data_base();
  if (!base) return base;
  return *base / bundle_id_;
}

Result<fs::path> XdgPaths::app_cache_dir() const {
  auto base = cache_base();
  if (!base) return base;
  const fs::path cache = *base / bundle_id_;
  auto data_base_dir = data_base();
  if (!data_base_dir) return cache;
  const fs::path data = *data_base_dir / bundle_id_;
  if (!within(cache, data) && !within(data, cache)) return cache;
  // The bases name one folder, or one lies inside the other: the cache root
  // would show the data folder's files and the wipe would take them. The
  // cache gets a folder of its own beside the data folder.
  const fs::path own = *data_base_dir / (bundle_id_ + ".cache");
  if (within(own, data) || within(data, own))
    return error(
        format_msg("the cache folder {} overlaps the data folder {}", own.string(), data.string()));
  return own;
}

Result<fs::path> XdgPaths::webview_dir(const Result<fs::path>& beside) const {
  if (!beside) return beside;
  fs::path dir = *beside;
  dir += ".webview";
  // Never inside the folders the commands reach (the cache root, the data
  // folder with its doc root and key-value store).
  for (auto mine : {app_data_dir(), app_cache_dir()})
    if (mine && within(dir, *mine))
      return error(
          format_msg("the web view's folder {} lies inside {}", dir.string(), mine->string()));
  return dir;
}

Result<fs::path> XdgPaths::webview_data_dir() const {
  return webview_dir(app_data_dir());
}

Result<fs::path> XdgPaths::webview_cache_dir() const {
  return webview_dir(app_cache_dir());
}

Result<fs::path> XdgPaths::download_dir() const {
  if (auto d = env_dir("XDG_DOWNLOAD_DIR")) return *d;
  auto home = home_dir();
  if (!home) return home;
  // user-dirs.dirs holds lines like XDG_DOWNLOAD_DIR="$HOME/Downloads".
  fs::path config = env_dir("XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME/", 0) == 0) return *home / value.substr(6);
    if (value.rfind("/", 0) == 0) return fs::path(value);
  }
  return *home / "Downloads";
}

}  // namespace velquin::platform
