// Folder trees: sorted listings and removal, both without recursion and
// without following symbolic links.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velquin::files {

// read_names: the raw names in dir (without "." and ".."), sorted byte by
// byte. The folder is closed before returning, so a deep walk holds no
// descriptors.
std::error_code read_names(const std::filesystem::path& dir, std::vector<std::string>& names);

// remove_tree deletes a folder and everything below it without following
// symbolic links, walking with an explicit stack (no recursion, no open
// descriptors held across levels). An entry that vanishes below top is no
// error; a missing top is (ENOENT), for the caller to judge.
std::error_code remove_tree(const std::filesystem::path& top);

}  // namespace velquin::files
