/*
 * Wraps POSIX calls for the sealed-file operations: every open adds O_CLOEXEC and retries EINTR,
 * reads and writes loop in calls of at most INT_MAX bytes, and each failure becomes err::kFileIo.
 * TempFile::make empties the ".part" only after checking it is not the input, and commit must
 * follow all writes: it fsyncs, renames, disarms the destructor's removal, then syncs the folder.
 */
#include "stream/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include "pelk/stream/sealed_file.h"

namespace pelk::stream::io {

namespace {

constexpr std::size_t kMaxIo = INT_MAX;  // 2^31 - 1 per read or write call

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

int open_retry(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int openat_retry(int dir, const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// sync_folder makes a rename inside the folder durable. Best effort: the
// new file is already in place and complete, and some file systems cannot
// sync a folder at all.
void sync_folder(int dir) {
  // The folder handle may have been opened with O_PATH, which fsync refuses on Linux, so "." is
  // opened again read-only through it.
  Fd d(openat_retry(dir, ".", O_RDONLY | O_DIRECTORY));
  if (d.get() >= 0) (void)::fsync(d.get());
}

}  // namespace

void Fd::close() {
  if (fd_ >= 0) ::close(fd_);  // no retry on EINTR: the descriptor is gone on Linux
  fd_ = -1;
}

CoreResult<Fd> open_read(const std::filesystem::path& path) {
  // c_str stops at the first NUL, so such a path would open a shorter, different name.
  if (has_nul(path.native())) return fail(err::kFileIo);
  Fd fd(open_retry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return fail(err::kFileIo);
  return fd;
}

CoreResult<Fd> open_read_at(const FileAt& file) {
  if (!file.reachable() || has_nul(file.name())) return fail(err::kFileIo);
  // O_NOFOLLOW makes the open fail when the final name is a symbolic link.
  Fd fd(openat_retry(file.dir(), file.name().c_str(), O_RDONLY | O_NOFOLLOW));
  if (fd.get() < 0) return fail(err::kFileIo);
  return fd;
}

CoreResult<std::uint64_t> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(err::kFileIo);
  return static_cast<std::uint64_t>(st.st_size);
}

CoreResult<std::size_t> pread_full(int fd, std::uint8_t* buf, std::size_t len,
                                   std::uint64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    // An offset past INT64_MAX cannot be expressed as an off_t, so it fails instead of wrapping
    // negative.
    if (offset + got > static_cast<std::uint64_t>(INT64_MAX)) return fail(err::kFileIo);
    ssize_t n =
        ::pread(fd, buf + got, std::min(len - got, kMaxIo), static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err::kFileIo);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

CoreResult<void> seek_to(const Fd& fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(err::kFileIo);
  }
  return {};
}

CoreResult<std::size_t> read_full(const Fd& fd, std::uint8_t* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    // Unlike pread_full this uses and advances the descriptor's own position, so it continues
    // where seek_to or an earlier read left off.
    ssize_t n = ::read(fd.get(), buf + got, std::min(len - got, kMaxIo));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err::kFileIo);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

CoreResult<void> write_all(const Fd& fd, const std::uint8_t* buf, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd.get(), buf + done, std::min(len - done, kMaxIo));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(err::kFileIo);
    }
    // A write that accepts nothing would otherwise loop forever.
    if (n == 0) return fail(err::kFileIo);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

CoreResult<TempFile> TempFile::make(Fd owned_dir, int dir, std::string temp, int dest_dir,
                                    std::string dest, const Fd& input) {
  if (dir < 0 || has_nul(temp) || has_nul(dest)) return fail(err::kFileIo);
  // Opened without O_TRUNC: only once it is known not to be the input may
  // it be emptied.
  Fd fd(openat_retry(dir, temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return fail(err::kFileIo);
  struct stat t, i;
  if (::fstat(fd.get(), &t) != 0 || ::fstat(input.get(), &i) != 0) return fail(err::kFileIo);
  // Same device and inode means the ".part" is the input itself, reached by name, link or hard
  // link; truncating it would destroy the input.
  if (t.st_dev == i.st_dev && t.st_ino == i.st_ino) return fail(err::kFileIo);
  // Only a regular file is emptied and written; a FIFO or device at the name is refused.
  if (!S_ISREG(t.st_mode) || ::ftruncate(fd.get(), 0) != 0) return fail(err::kFileIo);
  return TempFile(std::move(owned_dir), dir, std::move(temp), dest_dir, std::move(dest),
                  std::move(fd));
}

CoreResult<TempFile> TempFile::create(const std::filesystem::path& dest, const Fd& input) {
  const std::filesystem::path temp = temp_path_for(dest);
  if (has_nul(dest.native()) || has_nul(temp.native())) return fail(err::kFileIo);
  const std::filesystem::path folder = temp.parent_path();
  Fd dir(open_retry(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY));
  const int fd = dir.get();
  // The destination stays a path relative to the current folder (AT_FDCWD), while the ".part" is
  // reached through the folder handle.
  return make(std::move(dir), fd, temp.filename(), AT_FDCWD, dest, input);
}

CoreResult<TempFile> TempFile::create_at(const FileAt& dest, const Fd& input) {
  // No folder handle is owned here: both names are relative to the FileAt's folder, which the
  // caller keeps open.
  return make(Fd(), dest.dir(), dest.name() + ".part", dest.dir(), dest.name(), input);
}

TempFile::~TempFile() {
  // After a successful commit or a move the ".part" belongs to the destination or to another
  // TempFile, so it is left alone.
  if (!armed_) return;
  fd_.close();
  (void)::unlinkat(dir_fd_, temp_.c_str(), 0);  // a failure to remove it is ignored
}

CoreResult<void> TempFile::commit() {
  // Linux's full flush: fsync reaches the device's stable storage.
  int rc;
  do {
    rc = ::fsync(fd_.get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(err::kFileIo);
  // On a failed rename armed_ stays set, so the destructor still removes the ".part".
  if (::renameat(dir_fd_, temp_.c_str(), dest_dir_, dest_.c_str()) != 0) return fail(err::kFileIo);
  armed_ = false;
  fd_.close();
  sync_folder(dir_fd_);
  return {};
}

}  // namespace pelk::stream::io
