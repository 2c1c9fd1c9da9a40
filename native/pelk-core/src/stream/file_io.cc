#include "stream/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "pelk/stream/sealed_file.h"

namespace pelk::stream::io {

namespace {

constexpr std::size_t kMaxIo = INT_MAX;  // 2^31 - 1 per read or write call

bool has_nul(const std::filesystem::path& p) {
  return p.native().find('\0') != std::string::npos;
}

int open_retry(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// sync_folder makes a rename inside folder durable. Best effort: the new
// file is already in place and complete, and some file systems cannot
// sync a folder at all.
void sync_folder(const std::filesystem::path& folder) {
  Fd dir(open_retry(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

void Fd::close() {
  if (fd_ >= 0) ::close(fd_);  // no retry on EINTR: the descriptor is gone on Linux
  fd_ = -1;
}

CoreResult<Fd> open_read(const std::filesystem::path& path) {
  if (has_nul(path)) return fail(err::kFileIo);
  Fd fd(open_retry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return fail(err::kFileIo);
  return fd;
}

CoreResult<std::uint64_t> file_size(const Fd& fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(err::kFileIo);
  return static_cast<std::uint64_t>(st.st_size);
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
    if (n == 0) return fail(err::kFileIo);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

CoreResult<TempFile> TempFile::create(const std::filesystem::path& dest,
                                      const std::filesystem::path& input) {
  std::filesystem::path temp = temp_path_for(dest);
  if (has_nul(dest) || has_nul(temp)) return fail(err::kFileIo);
  struct stat t, i;
  if (!has_nul(input) && ::stat(temp.c_str(), &t) == 0 && ::stat(input.c_str(), &i) == 0 &&
      t.st_dev == i.st_dev && t.st_ino == i.st_ino) {
    return fail(err::kFileIo);
  }
  Fd fd(open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (fd.get() < 0) return fail(err::kFileIo);
  return TempFile(dest, std::move(temp), std::move(fd));
}

TempFile::~TempFile() {
  if (!armed_) return;
  fd_.close();
  (void)::unlink(temp_.c_str());  // a failure to remove it is ignored
}

CoreResult<void> TempFile::commit() {
  // Linux's full flush: fsync reaches the device's stable storage.
  int rc;
  do {
    rc = ::fsync(fd_.get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(err::kFileIo);
  if (::rename(temp_.c_str(), dest_.c_str()) != 0) return fail(err::kFileIo);
  armed_ = false;
  fd_.close();
  sync_folder(temp_.parent_path());
  return {};
}

}  // namespace pelk::stream::io
