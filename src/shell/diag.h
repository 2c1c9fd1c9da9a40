// The front end's diagnostics log: "diag.log" in the data folder, one
// entry a line ("<ms since 1970> <line>\n"), bounded to 256 KiB by dropping
// the older half when an entry would carry it past the limit. Nothing in
// the program reads it, and the wipe leaves it in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ipc/invocation.h"

namespace velquin::diag {

inline constexpr std::string_view kFileName = "diag.log";
// A file may reach exactly this size by appending, never more.
inline constexpr std::uint64_t kMaxBytes = 0x40000;
// A line keeps at most this many characters (Unicode scalar values).
inline constexpr std::size_t kMaxChars = 200;

// timestamp_ms: milliseconds since 1970 (whole seconds x 1000 plus the
// nanoseconds / 1e6), 0 before 1970.
std::uint64_t timestamp_ms(std::chrono::system_clock::time_point now);

// clean_line: the first kMaxChars characters of line with each CR and LF
// made a space; every other character stays. A malformed byte counts as
// one character and is kept as it is.
std::string clean_line(std::string_view line);

// entry: "{ms} {clean line}\n".
std::string entry(std::uint64_t ms, std::string_view line);

// kept_tail: what a trim keeps of the old content: everything after the
// first line feed at or past the middle byte; empty when there is none or
// when the content is not UTF-8.
std::string_view kept_tail(std::string_view old);

// write_entry adds entry to the log at file: appended while the result
// stays within kMaxBytes, else written after the kept tail of the old
// content. The error is the system's description.
[[nodiscard]] Result<void> write_entry(const std::filesystem::path& file, std::string_view entry);

// diag_log: `line` -> null; stamps and writes it into the data folder's log.
ipc::CommandResult diag_log(ipc::Invocation& inv);

}  // namespace velquin::diag
