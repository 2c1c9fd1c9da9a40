/*
 * Provides POSIX helpers: error codes for faults that have no errno, an owning descriptor, loops
 * that retry interrupted calls until a whole buffer has moved, recursive folder creation, and
 * atomic whole-file replacement. transfer_all holds the shared loop, and write_all, pwrite_all and
 * pread_exact only supply the single call it repeats. replace_file opens the target's folder and
 * defers to replace_file_at. That function writes a temporary sibling, flushes it, renames it onto
 * the target and then flushes the folder through sync_dir.
 */
#include "files/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velquin::files {
namespace fs = std::filesystem;

namespace {

class IoFaultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "velquin.io"; }
  std::string message(int c) const override {
    switch (static_cast<IoFault>(c)) {
      case IoFault::write_zero:
        return "failed to write whole buffer";
      case IoFault::short_read:
        return "failed to fill whole buffer";
      case IoFault::link:
        return "a symbolic link is in the way";
      case IoFault::moved:
        return "a folder was moved while it was read";
    }
    // Reached for any int that is not one of the four IoFault values.
    return "unknown I/O failure";
  }
};

}  // namespace

const std::error_category& io_fault_category() {
  // A single function-local instance, because error categories compare by address.
  static const IoFaultCategory c;
  return c;
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Compares through the portable error condition, so ENOENT from the system category matches.
bool is_not_found(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code open_file(const fs::path& path, int flags, Fd& out, unsigned mode) {
  for (;;) {
    // O_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      out.reset(fd);
      return {};
    }
    if (errno != EINTR) return last_error();
  }
}

namespace {

// transfer_all repeats step(done, offset) - one read or write of the bytes
// from done on, at offset where the call takes one - until n bytes have
// moved, retrying after EINTR. A step that moves nothing ends with on_zero.
template <class Step>
std::error_code transfer_all(std::size_t n, std::uint64_t offset, IoFault on_zero, Step step) {
  std::size_t done = 0;
  while (done < n) {
    // The offset must fit off_t's signed 64-bit range before each call. write_all passes 0, so its
    // running offset only counts bytes written.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return {EINVAL, std::system_category()};
    ssize_t got = step(done, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A call that moves nothing would otherwise loop forever. It ends with the given fault:
    // write_zero for writes, short_read when pread_exact meets the end of the file.
    if (got == 0) return on_zero;
    done += static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

std::error_code write_all(int fd, pelk::ByteView bytes) {
  // The offset argument is ignored: write writes at the descriptor's current position.
  return transfer_all(bytes.size(), 0, IoFault::write_zero, [&](std::size_t done, off_t) {
    return ::write(fd, bytes.data() + done, bytes.size() - done);
  });
}

std::error_code pwrite_all(int fd, pelk::ByteView bytes, std::uint64_t offset) {
  return transfer_all(bytes.size(), offset, IoFault::write_zero, [&](std::size_t done, off_t at) {
    return ::pwrite(fd, bytes.data() + done, bytes.size() - done, at);
  });
}

std::error_code pread_exact(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  return transfer_all(n, offset, IoFault::short_read, [&](std::size_t done, off_t at) {
    return ::pread(fd, out + done, n - done, at);
  });
}

std::error_code pread_upto(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset,
                           std::size_t& got) {
  got = 0;
  while (got < n) {
    if (offset + got > static_cast<std::uint64_t>(INT64_MAX))
      return {EINVAL, std::system_category()};
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // Unlike pread_exact, the end of the file stops the loop without an error. For example, n=100
    // at offset 950 of a 1000-byte file gives got=50.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return {};
}

std::error_code set_length(int fd, std::uint64_t size) {
  // ftruncate takes off_t, so larger sizes are refused as EINVAL instead of turning negative.
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return {EINVAL, std::system_category()};
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code read_whole(const fs::path& path, pelk::Bytes& out) {
  Fd fd;
  if (auto ec = open_file(path, O_RDONLY, fd)) return ec;
  return read_whole(fd.get(), out);
}

std::error_code read_whole(int fd, pelk::Bytes& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  // out is cleared first, so after a failed read it holds the bytes read before the failure.
  out.clear();
  // st_size is only a capacity hint, since the read goes on to the end of the file regardless. A
  // size of 0, as special files report, reserves nothing.
  out.reserve(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  // The file may grow or shrink while it is read: read until the end.
  std::uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return {};
    out.insert(out.end(), buf, buf + n);
  }
}

std::error_code make_dirs(const fs::path& dir) {
  // Walk up to the first existing ancestor, then create downwards.
  std::vector<fs::path> missing;
  struct stat st {};
  // Collects missing paths child first. For a/b/c where only a exists, missing is [a/b/c, a/b],
  // and the second loop creates a/b and then a/b/c.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) == 0) {
      // An existing entry on the way that is not a folder stops the walk with EEXIST.
      if (!S_ISDIR(st.st_mode)) return {EEXIST, std::system_category()};
      break;
    }
    if (errno != ENOENT) return last_error();
    missing.push_back(p);
    // The root is its own parent, so an absolute path whose root is missing cannot loop. A
    // relative path ends when parent_path becomes empty.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) continue;
    if (errno != EEXIST) return last_error();
    // Made by someone else meanwhile: fine when it is a folder.
    if (::stat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return {EEXIST, std::system_category()};
  }
  return {};
}

namespace {

std::error_code sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// sync_dir makes a rename inside dir durable (dir may be an O_PATH handle).
std::error_code sync_dir(int dir) {
  Fd fd;
  for (;;) {
    // The folder is reopened read-only through "." because fsync needs a descriptor that O_PATH
    // handles cannot provide.
    const int f = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f >= 0) {
      fd.reset(f);
      break;
    }
    if (errno != EINTR) return last_error();
  }
  return sync_fd(fd.get());
}

}  // namespace

std::error_code replace_file(const fs::path& target, const fs::path& temp, pelk::ByteView bytes) {
  const fs::path folder = target.parent_path();
  Fd dir;
  // A bare filename has an empty parent, so the current folder is used.
  if (auto ec = open_file(folder.empty() ? fs::path(".") : folder, O_PATH | O_DIRECTORY, dir))
    return ec;
  // Only file names are passed on, so temp is created next to target whatever folder its own path
  // names.
  return replace_file_at(dir.get(), target.filename().native(), temp.filename().native(), bytes);
}

std::error_code replace_file_at(int dir, std::string_view target, std::string_view temp,
                                pelk::ByteView bytes) {
  const std::string target_name(target), temp_name(temp);
  Fd fd;
  for (;;) {
    // O_NOFOLLOW refuses a link at the temporary name, and O_TRUNC discards whatever content that
    // name already held.
    const int f = ::openat(dir, temp_name.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f >= 0) {
      fd.reset(f);
      break;
    }
    if (errno != EINTR) return last_error();
  }
  std::error_code ec = write_all(fd.get(), bytes);
  // Each step runs only if the one before succeeded, so ec holds the first error.
  if (!ec) ec = sync_fd(fd.get());
  // A rename within one folder replaces target in a single step; readers see the old file or the
  // new one.
  if (!ec && ::renameat(dir, temp_name.c_str(), dir, target_name.c_str()) != 0) ec = last_error();
  fd.reset();
  if (ec) {
    ::unlinkat(dir, temp_name.c_str(), 0);
    return ec;
  }
  // The new content is in place; flushing the folder makes the rename
  // itself survive a crash, so nothing acknowledged is lost.
  return sync_dir(dir);
}

}  // namespace velquin::files
