// FileAt: a file named by a folder held open and a name inside it, the form
// in which callers that guard a folder tree hand files to the whole-file
// operations. Given one, those operations never follow a symbolic link at
// the name and never leave the folder: the input opens with O_NOFOLLOW, the
// output's ".part" is created beside the name without following a link and
// renamed onto it within the same folder. Whatever the folder is renamed to
// meanwhile, the handle still names the folder that was checked.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace pelk::stream {

class FileAt {
 public:
  // An unreachable file: every operation on it fails with 19.
  FileAt() = default;
  // Adopts the folder handle dir (closed with this object; -1 for none).
  FileAt(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  // of_path: the folder of path opened by path (links in it followed, as a
  // path is), and path's last name. A folder that cannot be opened leaves
  // the file unreachable.
  static FileAt of_path(const std::filesystem::path& path);

  FileAt(FileAt&& o) noexcept : dir_(std::exchange(o.dir_, -1)), name_(std::move(o.name_)) {}
  FileAt& operator=(FileAt&& o) noexcept;
  FileAt(const FileAt&) = delete;
  FileAt& operator=(const FileAt&) = delete;
  ~FileAt();

  int dir() const { return dir_; }
  const std::string& name() const { return name_; }
  bool reachable() const { return dir_ >= 0; }

 private:
  int dir_ = -1;
  std::string name_;
};

}  // namespace pelk::stream
