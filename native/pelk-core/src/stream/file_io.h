// POSIX file handling for the sealed-file operations: descriptors that close
// themselves, reads and writes that retry interrupted calls, and the ".part"
// temporary that is flushed and renamed into place or else removed. Files
// named by a FileAt are reached only relative to its folder handle, never
// through a symbolic link at the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "pelk/core/error.h"
#include "pelk/stream/file_at.h"

namespace pelk::stream::io {

// Fd owns one open descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  void close();

 private:
  int fd_ = -1;
};

// open_read opens a file for reading (19 on failure).
CoreResult<Fd> open_read(const std::filesystem::path& path);
// open_read_at opens file's name in its folder for reading; a link there is
// refused (19), like any other failure.
CoreResult<Fd> open_read_at(const FileAt& file);

// file_size: the current size of an open file (19 on failure).
CoreResult<std::uint64_t> file_size(int fd);
inline CoreResult<std::uint64_t> file_size(const Fd& fd) {
  return file_size(fd.get());
}

// pread_full reads from offset until buf is full or the file ends, without
// moving the file's position, so several readers may share one descriptor;
// a short count means end of file. EINTR is retried.
CoreResult<std::size_t> pread_full(int fd, std::uint8_t* buf, std::size_t len,
                                   std::uint64_t offset);

// seek_to positions the file at an absolute offset (19 on failure).
CoreResult<void> seek_to(const Fd& fd, std::uint64_t offset);

// read_full reads until buf is full or the file ends; a short count means
// end of file. At most 2^31 - 1 bytes per read; EINTR is retried.
CoreResult<std::size_t> read_full(const Fd& fd, std::uint8_t* buf, std::size_t len);

// write_all writes the whole buffer (19 on failure, a write that accepts no
// bytes included).
CoreResult<void> write_all(const Fd& fd, const std::uint8_t* buf, std::size_t len);

// TempFile: the ".part" beside a destination, created (or emptied) on
// construction. Unless commit succeeds, the destructor closes and removes it.
// It is created without following a link at its name, and never truncated
// when it is the input itself (by name, link or hard link): that would
// destroy the input (19 instead).
class TempFile {
 public:
  // create: "<dest>.part" (see temp_path_for), renamed onto dest by path.
  static CoreResult<TempFile> create(const std::filesystem::path& dest, const Fd& input);
  // create_at: "<name>.part" in dest's folder, renamed onto the name there.
  static CoreResult<TempFile> create_at(const FileAt& dest, const Fd& input);

  TempFile(TempFile&& o) noexcept
      : dir_(std::move(o.dir_)),
        dir_fd_(o.dir_fd_),
        temp_(std::move(o.temp_)),
        dest_dir_(o.dest_dir_),
        dest_(std::move(o.dest_)),
        fd_(std::move(o.fd_)),
        armed_(std::exchange(o.armed_, false)) {}
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  const Fd& fd() const { return fd_; }
  // commit flushes the file to stable storage, renames it over the
  // destination, then flushes the folder so the rename itself is durable.
  CoreResult<void> commit();

 private:
  // The path form owns the handle of the ".part"'s folder (dir); the FileAt
  // form borrows the caller's, which outlives the operation.
  TempFile(Fd dir, int dir_fd, std::string temp, int dest_dir, std::string dest, Fd fd)
      : dir_(std::move(dir)),
        dir_fd_(dir_fd),
        temp_(std::move(temp)),
        dest_dir_(dest_dir),
        dest_(std::move(dest)),
        fd_(std::move(fd)),
        armed_(true) {}
  static CoreResult<TempFile> make(Fd owned_dir, int dir, std::string temp, int dest_dir,
                                   std::string dest, const Fd& input);

  Fd dir_;           // owned folder handle (path form), or none
  int dir_fd_ = -1;  // the folder of temp_
  std::string temp_;
  int dest_dir_ = -1;  // the folder dest_ is relative to (AT_FDCWD for a path)
  std::string dest_;
  Fd fd_;
  bool armed_ = false;
};

}  // namespace pelk::stream::io
