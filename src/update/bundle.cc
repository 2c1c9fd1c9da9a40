/*
 * Finds the folder an application was installed into and replaces it with the contents of a
 * gzip-compressed tar package. find_app_folder accepts the folder above the executable's bin only
 * when each level it checks holds nothing but the expected names. install_package unpacks into a
 * hidden sibling folder through unpack_package, checks that the executable and desktop entry are
 * there, syncs the tree, and swaps it into place by rename. unpack_package creates every member
 * relative to descriptors opened without following links, so each step starts from a folder that
 * was itself checked.
 */
#include "update/bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/format.h"
#include "common/random_name.h"

namespace velquin::update {
namespace {

namespace fs = std::filesystem;

// Fd owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // Moving leaves the source at -1, so only one object closes the descriptor; move assignment
  // closes its own descriptor first.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

std::string cause() {
  return std::strerror(errno);
}

auto bad(std::string_view member, std::string_view why) {
  return error(format_msg("Invalid package: {}: {}", member, why));
}

// components: a relative path split at "/", without empty and "." parts;
// an error for an absolute path or a ".." part.
Result<std::vector<std::string>> components(std::string_view path) {
  // Splits at "/", so "a/./b//c" gives a, b, c, while "/a" and "x/../y" are refused. An empty path
  // gives an empty list.
  if (path.starts_with('/')) return error(std::string("absolute path"));
  std::vector<std::string> out;
  while (!path.empty()) {
    std::size_t end = path.find('/');
    std::string_view part = path.substr(0, end);
    if (part == "..") return error(std::string("\"..\" in the path"));
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t n) {
  std::string out;
  // Rebuilds a normalized path from the first n parts. It serves both in messages and as the key
  // of files already written.
  for (std::size_t i = 0; i < n; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// open_folder walks from `root` through the first n parts, making missing
// folders; a part that is a link or a file stops it.
Result<Fd> open_folder(int root, const std::vector<std::string>& parts, std::size_t n) {
  // Duplicates root so that replacing cur never closes the caller's descriptor. With n 0, the
  // duplicate itself is returned.
  Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 3));
  if (!cur) return error(cause());
  for (std::size_t i = 0; i < n; ++i) {
    // EEXIST is accepted. The following open with O_NOFOLLOW and O_DIRECTORY then fails if the
    // existing name is a link or a file, so the walk never passes through a link.
    if (::mkdirat(cur.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return error(cause());
    Fd next(::openat(cur.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return error(format_msg("{} is not a folder", joined(parts, i + 1)));
    cur = std::move(next);
  }
  return cur;
}

Result<void> write_all(int fd, archive* a) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    // A negative count is a libarchive error, and 0 ends this member's data.
    if (n < 0) return error(std::string(archive_error_string(a) ? archive_error_string(a) : "?"));
    if (n == 0) return {};
    // write may take fewer bytes than asked, so the remainder is written in turn. EINTR retries
    // without moving off.
    for (la_ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return error(cause());
      }
      off += w;
    }
  }
}

// sync_tree flushes every folder under root (files were flushed as written).
void sync_tree(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> folders{root};
  // Errors end the walk quietly, and folders reached through a symbolic link are skipped. Folders
  // that fail to open are skipped as well.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  for (const fs::path& f : folders) {
    Fd d(::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
  }
}

bool regular_file_at(const fs::path& root, const fs::path& rel, bool executable) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link count as absent even if it leads to a file. executable
  // additionally requires the owner's execute bit.
  if (::fstatat(AT_FDCWD, (root / rel).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && (!executable || (st.st_mode & S_IXUSR));
}

fs::path desktop_entry(std::string_view bundle_id) {
  return fs::path("share/applications") / (std::string(bundle_id) + ".desktop");
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

Result<AppFolder> find_app_folder(const fs::path& executable, std::string_view bundle_id) {
  auto refuse = [&](std::string_view why) {
    return error(format_msg("Not an installed application folder: {}", why));
  };
  const fs::path bin = executable.parent_path();
  // For /opt/velquin/bin/velquin the root is /opt/velquin. A relative path, or one whose parent is
  // not named bin, is refused.
  if (!executable.is_absolute() || bin.filename() != "bin")
    return refuse(format_msg("{} is not in a bin folder", executable.string()));
  const fs::path root = bin.parent_path();
  // An executable in /bin would make / the root, so this case is refused outright.
  if (root == root.root_path()) return refuse("the executable lies in /bin");
  if (!regular_file_at(root, desktop_entry(bundle_id), false))
    return refuse(format_msg("{} has no {}", root.string(), desktop_entry(bundle_id).string()));
  // Level by level, the folder holds only what an installed copy holds: a
  // prefix shared with anything else (/usr, ~/.local: other programs, their
  // desktop entries, user data) is never taken for one.
  const std::string exe = executable.filename().string();
  const std::pair<const char*, std::vector<std::string>> levels[] = {
      {"", {"bin", "share"}},
      {"bin", {exe, "velquin", "velquin-invoke"}},
      {"share", {"applications", "icons", "metainfo", "doc", "licenses"}},
      {"share/applications", {desktop_entry(bundle_id).filename().string()}},
  };
  // A level that does not exist is passed over, because no_such_file_or_directory is the one
  // listing error tolerated. Any other listing error refuses the folder.
  for (const auto& [dir, allowed] : levels) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(root / dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      const fs::path rel = fs::path(dir) / it->path().filename();
      if (std::find(allowed.begin(), allowed.end(), rel.filename().string()) == allowed.end())
        return refuse(format_msg("{} also holds {}", root.string(), rel.string()));
    }
    if (ec && ec != std::errc::no_such_file_or_directory)
      return refuse(format_msg("{}: {}", (root / dir).string(), ec.message()));
  }
  return AppFolder{root, fs::path("bin") / executable.filename()};
}

Result<void> unpack_package(pelk::ByteView package, const fs::path& into) {
  Archive a(archive_read_new());
  if (!a) return error(std::string("Invalid package: out of memory"));
  // Only the gzip filter and the tar format are enabled, so other archive kinds fail at open or at
  // the first header.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return error(format_msg("Invalid package: not a gzip-compressed tar archive ({})",
                            archive_error_string(a.get()) ? archive_error_string(a.get()) : "?"));
  // into is opened without following a link, and every member below is created relative to this
  // descriptor.
  Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return error(format_msg("Could not open {}: {}", into.string(), cause()));

  std::set<std::string> files;  // regular files written so far, for hard links
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return error(format_msg("Invalid package: {}", archive_error_string(a.get())
                                                         ? archive_error_string(a.get())
                                                         : "unreadable archive"));
    const char* raw_name = archive_entry_pathname(e);
    const std::string name = raw_name ? raw_name : "";
    auto parts = components(name);
    if (!parts) return bad(name, parts.error());
    // A name made only of "." and "/" parts is skipped when it is a folder; for any other type it
    // is an error.
    if (parts->empty()) {
      if (archive_entry_filetype(e) == AE_IFDIR) continue;  // the folder itself, "./"
      return bad(name, "no name");
    }
    const std::string path = joined(*parts, parts->size());
    const std::string& leaf = parts->back();
    // Every parent folder is created or reopened from root for each member. A link that an earlier
    // member placed therefore cannot be used as a folder.
    auto parent = open_folder(root.get(), *parts, parts->size() - 1);
    if (!parent) return bad(name, parent.error());
    const int at = parent->get();

    // A hard link may only point at a regular file written earlier from this archive, looked up by
    // its normalized path. It therefore cannot reach a file outside the folder.
    if (const char* target = archive_entry_hardlink(e)) {
      auto to = components(target);
      if (!to || !files.count(joined(*to, to->size())))
        return bad(name, "a hard link to something other than a file before it");
      if (::linkat(root.get(), joined(*to, to->size()).c_str(), at, leaf.c_str(), 0) != 0)
        return bad(name, cause());
      continue;
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        if (::mkdirat(at, leaf.c_str(), 0755) != 0 && errno != EEXIST) return bad(name, cause());
        // Reopening the new folder through open_folder confirms that the name is a real folder and
        // not a link that an earlier member put there.
        if (auto d = open_folder(root.get(), *parts, parts->size()); !d)
          return bad(name, d.error());
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(e);
        std::string_view t = target ? target : "";
        auto to = components(t);
        // Without ".." and from where it lies, a link can only lead down
        // into the folder, however links chain.
        if (t.empty() || !to) return bad(name, "a link leaving the folder");
        if (::symlinkat(target, at, leaf.c_str()) != 0) return bad(name, cause());
        break;
      }
      case AE_IFREG: {
        // Permissions are masked to 0755, which drops write for group and others and the set-id
        // bits. fchmod applies them again after any narrowing of the open's mode by the umask.
        const mode_t mode = archive_entry_perm(e) & 0755;
        Fd f(
            ::openat(at, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!f) return bad(name, cause());
        if (auto w = write_all(f.get(), a.get()); !w) return bad(name, w.error());
        if (::fchmod(f.get(), mode) != 0 || ::fsync(f.get()) != 0) return bad(name, cause());
        // Only a file that was fully written and synced becomes a target that later hard links may
        // name.
        files.insert(path);
        break;
      }
      default:
        return bad(name, "neither a file, a folder nor a link");
    }
  }
  return {};
}

Result<fs::path> install_package(pelk::ByteView package, const fs::path& executable,
                                 std::string_view bundle_id) {
  auto folder = find_app_folder(executable, bundle_id);
  if (!folder) return error(std::move(folder).error());
  const fs::path& root = folder->root;
  const fs::path parent = root.parent_path();
  const std::string name = root.filename().string();
  auto failed = [](std::string_view what) {
    return error(format_msg("Could not install the package: {}", what));
  };

  // Unpacked beside the folder, on the same file system, so that the swap
  // is a rename.
  const fs::path fresh = parent / ("." + name + ".update-" + random_name(8));
  if (::mkdir(fresh.c_str(), 0700) != 0)
    return failed(format_msg("{}: {}", fresh.string(), cause()));
  auto checked = [&]() -> Result<void> {
    // A failure in any step leaves a partly written folder, which is removed below before the
    // error is returned.
    if (auto r = unpack_package(package, fresh); !r) return r;
    if (!regular_file_at(fresh, folder->executable, true))
      return error(
          format_msg("Invalid package: it has no executable {}", folder->executable.string()));
    if (!regular_file_at(fresh, desktop_entry(bundle_id), false))
      return error(format_msg("Invalid package: it has no {}", desktop_entry(bundle_id).string()));
    struct stat st {};
    // The new folder takes the current folder's permission bits when stat succeeds; otherwise it
    // keeps its creation mode.
    if (::stat(root.c_str(), &st) == 0) ::chmod(fresh.c_str(), st.st_mode & 07777);
    sync_tree(fresh);
    return {};
  }();
  if (!checked) {
    remove_quietly(fresh);
    return error(std::move(checked).error());
  }

  // One atomic exchange where the file system offers it; else two renames,
  // the second undone by the first's reverse when it fails.
  fs::path old = fresh;
  // After a successful exchange, the old folder sits at the fresh path. old therefore keeps that
  // path and is removed below.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0) {
    // Only errors meaning that the exchange is unsupported lead on to the two renames. Any other
    // error leaves root untouched and removes the fresh folder.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      std::string why = format_msg("{}: {}", root.string(), cause());
      remove_quietly(fresh);
      return failed(why);
    }
    old = parent / ("." + name + ".old-" + random_name(8));
    if (::rename(root.c_str(), old.c_str()) != 0) {
      std::string why = format_msg("{}: {}", root.string(), cause());
      remove_quietly(fresh);
      return failed(why);
    }
    // Between the two renames, root is briefly absent. If the second rename fails, the first is
    // reversed before the error is returned.
    if (::rename(fresh.c_str(), root.c_str()) != 0) {
      std::string why = format_msg("{}: {}", root.string(), cause());
      ::rename(old.c_str(), root.c_str());
      remove_quietly(fresh);
      return failed(why);
    }
  }
  // Syncing the parent folder persists the renames made in it.
  Fd p(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (p) ::fsync(p.get());
  // The old folder goes only now; the running program keeps its open files.
  remove_quietly(old);
  // This is the same relative executable path, now inside the replaced folder.
  return root / folder->executable;
}

}  // namespace velquin::update
