// Small POSIX file helpers shared by the file modules: an owned descriptor,
// whole-buffer reads and writes with their failure kinds, and the one
// whole-file replacement routine (write a sibling, flush, rename, flush the
// folder) that file commands and the key-value store both go through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/utf8.h"
#include "pelk/bytes.h"

namespace velquin::files {

// IoFault: failures that are not an errno of their own.
enum class IoFault {
  write_zero = 1,  // a write accepted no bytes
  short_read = 2,  // the file ended before the buffer was full
  link = 3,        // a symbolic link where none may be (see beneath.h)
  moved = 4,       // a folder was moved away while a walk was inside it
};
const std::error_category& io_fault_category();
inline std::error_code make_error_code(IoFault f) {
  return {static_cast<int>(f), io_fault_category()};
}

// last_error: errno as an error code.
std::error_code last_error();

// is_not_found: the system error means the file or a folder on its way is missing.
bool is_not_found(std::error_code ec);

// Fd: one owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// open_file: open(2) with O_CLOEXEC added, retried when interrupted.
std::error_code open_file(const std::filesystem::path& path, int flags, Fd& out,
                          unsigned mode = 0666);

// write_all writes every byte at the descriptor's position (interrupted
// writes are repeated; a write of 0 bytes is IoFault::write_zero).
std::error_code write_all(int fd, pelk::ByteView bytes);

// pwrite_all / pread_exact: the same at an offset; pread_exact fails with
// IoFault::short_read when the file ends first.
std::error_code pwrite_all(int fd, pelk::ByteView bytes, std::uint64_t offset);
std::error_code pread_exact(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset);
// pread_upto reads n bytes at offset, fewer only where the file ends; got
// is how many arrived.
std::error_code pread_upto(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset,
                           std::size_t& got);

// set_length: ftruncate(2), retried when interrupted.
std::error_code set_length(int fd, std::uint64_t size);

// read_whole: the whole file into memory (from its current position).
std::error_code read_whole(const std::filesystem::path& path, pelk::Bytes& out);
std::error_code read_whole(int fd, pelk::Bytes& out);

// make_dirs: the folder and its missing ancestors (mode 0777 less umask); an
// existing folder is fine.
std::error_code make_dirs(const std::filesystem::path& dir);

// replace_file puts bytes at target in one step: it writes them to `temp`
// (a sibling of target, created or truncated, mode 0666 less umask), flushes
// it to stable storage, renames it onto target and flushes the folder, so
// that after a crash target holds the old or the new content, never a mix,
// and a success is never lost. On a failure before the rename the temporary
// file is removed and target is untouched; the first error is returned.
std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                             pelk::ByteView bytes);
// replace_file_at: the same with target and temp named in the folder dir
// (an O_PATH handle will do); neither name is followed if it is a link.
std::error_code replace_file_at(int dir, std::string_view target, std::string_view temp,
                                pelk::ByteView bytes);

using velquin::valid_utf8;

}  // namespace velquin::files

template <>
struct std::is_error_code_enum<velquin::files::IoFault> : std::true_type {};
