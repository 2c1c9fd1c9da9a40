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
    }
    return "unknown I/O failure";
  }
};

}  // namespace

const std::error_category& io_fault_category() {
  static const IoFaultCategory c;
  return c;
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

bool is_not_found(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code open_file(const fs::path& path, int flags, Fd& out, unsigned mode) {
  for (;;) {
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
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return {EINVAL, std::system_category()};
    ssize_t got = step(done, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return on_zero;
    done += static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

std::error_code write_all(int fd, pelk::ByteView bytes) {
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

std::error_code read_whole(const fs::path& path, pelk::Bytes& out) {
  Fd fd;
  if (auto ec = open_file(path, O_RDONLY, fd)) return ec;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  out.clear();
  out.reserve(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  // The file may grow or shrink while it is read: read until the end.
  std::uint8_t buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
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
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return {EEXIST, std::system_category()};
      break;
    }
    if (errno != ENOENT) return last_error();
    missing.push_back(p);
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

// sync_dir makes a rename inside dir durable.
std::error_code sync_dir(const fs::path& dir) {
  Fd fd;
  if (auto ec = open_file(dir.empty() ? fs::path(".") : dir, O_RDONLY | O_DIRECTORY, fd)) return ec;
  return sync_fd(fd.get());
}

}  // namespace

std::error_code replace_file(const fs::path& target, const fs::path& temp, pelk::ByteView bytes) {
  Fd fd;
  if (auto ec = open_file(temp, O_WRONLY | O_CREAT | O_TRUNC, fd)) return ec;
  std::error_code ec = write_all(fd.get(), bytes);
  if (!ec) ec = sync_fd(fd.get());
  if (!ec && ::rename(temp.c_str(), target.c_str()) != 0) ec = last_error();
  fd.reset();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  // The new content is in place; flushing the folder makes the rename
  // itself survive a crash, so nothing acknowledged is lost.
  return sync_dir(target.parent_path());
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= extra; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace velquin::files
