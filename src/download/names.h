// File names that the front end chooses, made safe for placing a file.
//
// clean_name keeps a name to one harmless path component: no control
// characters, no separators, no leading full stop (no hidden file, no "." or
// ".."), no white space at either end, never empty, and at most 200 bytes
// unless the extension alone is longer. unique_name then finds a name not yet
// taken in a folder by numbering: "photo (1).jpg", "photo (2).jpg", ...
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "pelk/expected.h"

namespace velquin::download {

inline constexpr std::size_t kMaxNameBytes = 200;

// clean_name: the safe form of name (UTF-8; malformed sequences are kept as
// they are, byte by byte, unless they are one of the refused characters).
std::string clean_name(std::string_view name);

// NameParts: a name split at its last full stop that is not its first
// character; ext holds the full stop ("archive.tar" + ".gz").
struct NameParts {
  std::string_view stem;
  std::string_view ext;
};
NameParts split_name(std::string_view name);

// unique_name: folder / a cleaned, free variant of name. Existence follows
// symbolic links; a failed test counts as free. Creates nothing, so callers
// that must not replace a file reserve the name themselves.
std::filesystem::path unique_name(const std::filesystem::path& folder, std::string_view name);

// claim_unique_name: unique_name's choice, made safe against others placing
// files at the same time: the name is taken by creating an empty file there
// exclusively (never through a symbolic link), moving on to the next number
// when it is taken meanwhile. The caller puts its file in place of the empty
// one, or removes it. The error is the system's.
pelk::Expected<std::filesystem::path, std::error_code> claim_unique_name(
    const std::filesystem::path& folder, std::string_view name);

}  // namespace velquin::download
