#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <optional>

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
  return *base / bundle_id_;
}

Result<fs::path> XdgPaths::webview_data_dir() const {
  auto base = data_base();
  if (!base) return base;
  return *base / (bundle_id_ + ".webview");
}

Result<fs::path> XdgPaths::webview_cache_dir() const {
  auto base = cache_base();
  if (!base) return base;
  return *base / (bundle_id_ + ".webview");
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
