// The front end's diagnostics log: "diag.log" in the data folder, one
// entry a line ("<ms since 1970> <line>\n"), bounded to 256 KiB by dropping
// the older half when an entry would carry it past the limit. Nothing in
// the program reads it, and the wipe leaves it in place.
//
// Entries land in the order of the calls: each is stamped in the router's
// call, on the delivering thread, and handed to one writer that writes them
// in that order on the blocking pool. Writing never waits on anything but
// the disk: only a regular file takes entries (a FIFO or a device there is
// refused before it is opened, and the open itself does not block).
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

// clean_line: the first kMaxChars characters of line, each line break and
// terminal control among them made a space: the C0 controls but the tab
// (CR and LF included), DEL, the C1 controls (U+0085 included), U+2028 and
// U+2029. One entry stays one line, and showing the log cannot drive a
// terminal. Every other character stays; a tab neither breaks a line nor
// controls anything. A malformed byte counts as one character and is kept
// as it is.
std::string clean_line(std::string_view line);

// entry: "{ms} {clean line}\n".
std::string entry(std::uint64_t ms, std::string_view line);

// kept_tail: what a trim keeps of old content within kMaxBytes: everything
// after the first line feed at or past the middle byte; empty when there is
// none or when the content is not UTF-8.
std::string_view kept_tail(std::string_view old);

// write_entry adds entry to the log at file (a link is followed): appended
// while the result stays within kMaxBytes, else written after the kept tail
// of the old content. A trim rewrites the file in place, so its mode, its
// links and a read-only folder are no matter. A file past kMaxBytes counts
// as its last kMaxBytes: the tail is searched from kMaxBytes / 2 before the
// end, so only that much is read and the log ends under the bound again.
// A trim also removes the temporary files ("diag.tmp-" and 16 hex digits)
// that earlier versions could leave beside the log.
// The error is the system's description: for something other than a
// regular file there, what opening it for writing without waiting gives
// ("Is a directory", "No such device or address").
[[nodiscard]] Result<void> write_entry(const std::filesystem::path& file, std::string_view entry);

// diag_log: `line` -> null; stamps the line and has the writer add it to
// the data folder's log, answering once it is written. Through the router
// the reply comes from the writer; a direct call (no responder) waits.
ipc::CommandResult diag_log(ipc::Invocation& inv);

}  // namespace velquin::diag
