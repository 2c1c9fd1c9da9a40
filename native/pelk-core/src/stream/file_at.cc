/*
 * FileAt pairs an O_PATH handle on a path's parent folder ("." when there is none) with the bare
 * file name, so later calls reach the file relative to that folder; move assignment and the
 * destructor close the handle.
 */
#include "pelk/stream/file_at.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pelk::stream {

FileAt FileAt::of_path(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (path.native().find('\0') != std::string::npos) return FileAt(-1, path.filename());
  int dir;
  do dir = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (dir < 0 && errno == EINTR);
  return FileAt(dir, path.filename());
}

FileAt& FileAt::operator=(FileAt&& o) noexcept {
  if (this != &o) {
    if (dir_ >= 0) ::close(dir_);
    dir_ = std::exchange(o.dir_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

FileAt::~FileAt() {
  if (dir_ >= 0) ::close(dir_);
}

}  // namespace pelk::stream
