// PathResolver: where the program keeps its files. On Linux the data
// folder is $XDG_DATA_HOME (else ~/.local/share) followed by the bundle
// identifier, the cache folder $XDG_CACHE_HOME (else ~/.cache) followed by
// it, the Downloads folder the XDG download folder (else ~/Downloads).
// The web view keeps its own data and cache beside them, in folders named
// by the bundle identifier followed by ".webview" (outside the folders the
// commands reach: the cache folder is the "cache:" root).
// A missing or relative base is an error whose text is the cause.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace velquin::platform {

class PathResolver {
 public:
  virtual ~PathResolver() = default;
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> app_cache_dir() const = 0;
  virtual Result<std::filesystem::path> home_dir() const = 0;
  virtual Result<std::filesystem::path> download_dir() const = 0;
};

// XdgPaths reads the environment at each call, so tests can point it at a
// temporary home.
class XdgPaths final : public PathResolver {
 public:
  explicit XdgPaths(std::string bundle_id);
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> app_cache_dir() const override;
  Result<std::filesystem::path> home_dir() const override;
  Result<std::filesystem::path> download_dir() const override;
  Result<std::filesystem::path> webview_data_dir() const;
  Result<std::filesystem::path> webview_cache_dir() const;

 private:
  Result<std::filesystem::path> data_base() const;
  Result<std::filesystem::path> cache_base() const;

  std::string bundle_id_;
};

}  // namespace velquin::platform
