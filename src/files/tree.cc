/*
 * Implements sorted folder listings, a handle-based depth-first walk, and removal of a folder
 * tree. read_names_at reopens a folder for reading and returns its names sorted. TreeWalk keeps
 * one Level per folder on the current path, but only the deepest folder's descriptor. It goes down
 * by name with O_NOFOLLOW and back up through "..", comparing against the device and inode
 * recorded on the way down. remove_tree_at drives a TreeWalk, unlinking files as it meets them and
 * removing each folder after leaving it.
 */
#include "files/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "files/beneath.h"

namespace velquin::files {
namespace fs = std::filesystem;

namespace {

std::error_code open_folder_at(int dir, const char* name, int extra, Fd& out) {
  for (;;) {
    // The open is retried when a signal interrupts it. Callers pass O_NOFOLLOW as `extra` to
    // refuse a link at the last component.
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra);
    if (fd >= 0) {
      out.reset(fd);
      return {};
    }
    if (errno != EINTR) return last_error();
  }
}

// The device and inode pair identifies a folder. leave compares it to confirm that ".." led back
// to the folder it came from.
std::error_code identity(int fd, dev_t& dev, ino_t& ino) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  dev = st.st_dev;
  ino = st.st_ino;
  return {};
}

}  // namespace

std::error_code read_names(const fs::path& dir, std::vector<std::string>& names) {
  Fd fd;
  if (auto ec = open_file(dir, O_RDONLY | O_DIRECTORY, fd)) return ec;
  return read_names_at(fd.get(), names);
}

std::error_code read_names_at(int dir, std::vector<std::string>& names) {
  names.clear();
  // A fresh descriptor for the listing: fdopendir takes it over, and an
  // O_PATH handle cannot be read.
  Fd fd;
  if (auto ec = open_folder_at(dir, ".", 0, fd)) return ec;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(fd.get()), ::closedir);
  if (!d) return last_error();
  (void)fd.release();
  for (;;) {
    // errno is cleared so that a null from readdir can be told apart: errno 0 means end of folder,
    // anything else is an error.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return last_error();
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  // std::string compares as unsigned bytes: "B" < "a" < "a.txt" < "ab".
  std::stable_sort(names.begin(), names.end());
  return {};
}

std::error_code TreeWalk::start(Fd top, std::string label) {
  levels_.clear();
  Level l;
  l.label = std::move(label);
  // The top's identity is recorded as well, so that leaving its first subfolder can be checked
  // against it.
  if (auto ec = identity(top.get(), l.dev, l.ino)) return ec;
  if (auto ec = read_names_at(top.get(), l.names)) return ec;
  fd_ = std::move(top);
  levels_.push_back(std::move(l));
  return {};
}

std::error_code TreeWalk::enter(const std::string& name, std::string label) {
  Fd sub;
  // The subfolder is opened from the current handle with O_NOFOLLOW, so a link put in its place
  // fails rather than being entered.
  if (auto ec = open_folder_at(fd_.get(), name.c_str(), O_NOFOLLOW, sub)) return ec;
  Level l;
  l.name = name;
  l.label = std::move(label);
  if (auto ec = identity(sub.get(), l.dev, l.ino)) return ec;
  if (auto ec = read_names_at(sub.get(), l.names)) return ec;
  // The level is pushed and the handle kept only after both its identity and its names were read.
  // A failure leaves the walk where it was.
  fd_ = std::move(sub);
  levels_.push_back(std::move(l));
  return {};
}

std::error_code TreeWalk::leave() {
  // Popping the top empties the stack, and done() is then true.
  levels_.pop_back();
  if (levels_.empty()) {
    fd_.reset();
    return {};
  }
  Fd up;
  // The parent is reached through ".." from the current handle rather than by a stored path.
  if (auto ec = open_folder_at(fd_.get(), "..", 0, up)) return ec;
  dev_t dev = 0;
  ino_t ino = 0;
  if (auto ec = identity(up.get(), dev, ino)) return ec;
  // If ".." is not the folder recorded on the way down, the walk stops with IoFault::moved rather
  // than continuing elsewhere.
  if (dev != levels_.back().dev || ino != levels_.back().ino)
    return make_error_code(IoFault::moved);
  fd_ = std::move(up);
  return {};
}

// For example, "a/b/" becomes "a/b" with parent "a" and name "b". "b" alone has an empty parent,
// and "." is opened instead. "/" stays "/".
std::error_code remove_tree(const fs::path& top) {
  // Trailing separators name the folder itself.
  std::string_view s = top.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  const fs::path p(s);
  const fs::path parent = p.parent_path();
  Fd dir;
  if (auto ec = open_file(parent.empty() ? fs::path(".") : parent, O_PATH | O_DIRECTORY, dir))
    return ec;
  return remove_tree_at(dir.get(), p.filename().native());
}

std::error_code remove_tree_at(int dir, std::string_view name) {
  const std::string top_name(name);
  Fd top;
  if (auto ec = open_folder_at(dir, top_name.c_str(), O_NOFOLLOW, top)) return ec;
  TreeWalk walk;
  if (auto ec = walk.start(std::move(top), {})) return ec;
  // The top's name is set so that the final leave can remove it from `dir`.
  walk.current().name = top_name;
  while (!walk.done()) {
    TreeWalk::Level& level = walk.current();
    if (level.next == level.names.size()) {
      const std::string emptied = std::move(level.name);
      if (auto ec = walk.leave()) return ec;
      // After the top is left the walk is done, so the emptied folder is removed from `dir`
      // itself. ENOENT is tolerated in case it is already gone.
      const int parent = walk.done() ? dir : walk.fd();
      if (::unlinkat(parent, emptied.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return last_error();
      continue;
    }
    const std::string n = level.names[level.next++];  // enter may move the levels
    struct stat st {};
    if (auto ec = stat_beneath(walk.fd(), n, st)) {
      // An entry gone since the names were read is skipped, as is a folder that vanishes before
      // enter opens it.
      if (is_not_found(ec)) continue;
      return ec;
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto ec = walk.enter(n, {})) {
        if (is_not_found(ec)) continue;
        return ec;
      }
    } else if (::unlinkat(walk.fd(), n.c_str(), 0) != 0 && errno != ENOENT) {
      return last_error();
    }
  }
  return {};
}

}  // namespace velquin::files
