// POSIX file handling for the sealed-file operations: descriptors that close
// themselves, reads and writes that retry interrupted calls, and the ".part"
// temporary that is flushed and renamed into place or else removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "pelk/core/error.h"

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

// file_size: the current size of an open file (19 on failure).
CoreResult<std::uint64_t> file_size(const Fd& fd);

// seek_to positions the file at an absolute offset (19 on failure).
CoreResult<void> seek_to(const Fd& fd, std::uint64_t offset);

// read_full reads until buf is full or the file ends; a short count means
// end of file. At most 2^31 - 1 bytes per read; EINTR is retried.
CoreResult<std::size_t> read_full(const Fd& fd, std::uint8_t* buf, std::size_t len);

// write_all writes the whole buffer (19 on failure, a write that accepts no
// bytes included).
CoreResult<void> write_all(const Fd& fd, const std::uint8_t* buf, std::size_t len);

// TempFile: "<dest>.part", created or truncated on construction. Unless
// commit succeeds, the destructor closes and removes it.
class TempFile {
 public:
  // create refuses (19) a ".part" that is the input file itself (by name,
  // link or hard link): truncating it would destroy the input.
  static CoreResult<TempFile> create(const std::filesystem::path& dest,
                                     const std::filesystem::path& input);

  TempFile(TempFile&& o) noexcept
      : dest_(std::move(o.dest_)),
        temp_(std::move(o.temp_)),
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
  TempFile(std::filesystem::path dest, std::filesystem::path temp, Fd fd)
      : dest_(std::move(dest)), temp_(std::move(temp)), fd_(std::move(fd)), armed_(true) {}

  std::filesystem::path dest_;
  std::filesystem::path temp_;
  Fd fd_;
  bool armed_ = false;
};

}  // namespace pelk::stream::io
