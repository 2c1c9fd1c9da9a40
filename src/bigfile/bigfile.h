// Large files between the front end and the file roots: windows of at most
// 16 MiB read as raw bytes, raw bodies written at an offset or appended,
// free space of the cache volume. Also the helpers other modules share:
// raw-body request headers, a cache file's real path and a move that
// falls back to copying across volumes.
//
// Every failed file operation here reads "파일 일을 하지 못했습니다({}): {}"
// with a label (the virtual path as written, or "옮기기", "복사", "원본 지우기")
// and the system's description; a missing file has no wording of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"
#include "files/roots.h"
#include "ipc/invocation.h"
#include "pelk/bytes.h"

namespace velquin::bigfile {

// The most one fs_read_raw call returns.
inline constexpr std::uint64_t kReadLimit = 16u * 1024 * 1024;

// map_io_error: "파일 일을 하지 못했습니다({label}): {system's text}".
std::string map_io_error(std::string_view label, std::error_code ec);

// percent_decode: RFC 3986 percent-decoding ("+" stays "+"); nothing when an
// escape is malformed or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// header: the request header `name` (matched without regard to case),
// percent-decoded. Errors: "머리 {} 가 없습니다", "머리 {} 가 글자가 아닙니다"
// (a byte other than tab or 0x20..0x7E), "머리 {} 의 꼴이 틀립니다".
[[nodiscard]] Result<std::string> header(const ipc::Invocation& inv, std::string_view name);

// parse_offset: one or more decimal digits after an optional "+", at most
// 2^64-1; else "x-offset 이 수가 아닙니다".
[[nodiscard]] Result<std::uint64_t> parse_offset(std::string_view text);

// read_at: up to len bytes from offset (fewer at the end, none from the end
// on). len above kReadLimit is refused before the path is looked at.
[[nodiscard]] Result<pelk::Bytes> read_at(const files::Roots& roots, std::string_view vpath,
                                          std::uint64_t offset, std::uint64_t len);

// write_at writes bytes at offset into an existing file (never created);
// a gap past the end reads as zeros. Not flushed.
[[nodiscard]] Result<void> write_at(const files::Roots& roots, std::string_view vpath,
                                    std::uint64_t offset, pelk::ByteView bytes);

// append adds bytes at the end, creating the file and its folders; returns
// the size afterwards. Not flushed.
[[nodiscard]] Result<std::uint64_t> append(const files::Roots& roots, std::string_view vpath,
                                           pelk::ByteView bytes);

// free_space: bytes available to unprivileged users on the volume of path,
// or of its nearest existing ancestor.
[[nodiscard]] Result<std::uint64_t> free_space(const std::filesystem::path& path);

// cache_file: the real path of a regular file under "cache:".
[[nodiscard]] Result<std::filesystem::path> cache_file(const files::Roots& roots,
                                                       std::string_view vpath);

// move_file renames a regular file, copying and then removing the source
// when the two paths lie on different volumes. A failed copy leaves nothing
// at `to`. Returns `to`.
[[nodiscard]] Result<std::filesystem::path> move_file(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

// copy_then_remove: the cross-volume half of move_file, on its own so that
// it can be exercised without a second volume.
[[nodiscard]] Result<std::filesystem::path> copy_then_remove(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);
// The same for a source inside the roots: opened and removed through its
// folder's handle, never through a link.
[[nodiscard]] Result<std::filesystem::path> copy_then_remove(const files::Place& from,
                                                             const std::filesystem::path& to);

}  // namespace velquin::bigfile
