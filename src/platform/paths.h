// PathResolver: where the program keeps its files. On Linux the data
// folder is $XDG_DATA_HOME (else ~/.local/share) followed by the bundle
// identifier, the cache folder $XDG_CACHE_HOME (else ~/.cache) followed by
// it, the Downloads folder the XDG download folder (else ~/Downloads).
// The data and cache folders never overlap: when the cache folder would be
// the data folder, or either would lie inside the other (compared with the
// links of their existing parts resolved), the cache folder is the data
// base's folder named by the bundle identifier followed by ".cache".
// The web view keeps its own data and cache beside them, in folders named
// like them followed by ".webview" (outside the folders the commands reach:
// the cache folder is the "cache:" root, the data folder holds the "doc:"
// root and the key-value store); one that would lie inside either is an
// error, and the web view then keeps nothing on disk.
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
  Result<std::filesystem::path> webview_dir(const Result<std::filesystem::path>& beside) const;

  std::string bundle_id_;
};

}  // namespace velquin::platform
