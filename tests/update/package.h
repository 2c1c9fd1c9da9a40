// Packages for the updater tests: .tar.gz archives written member by
// member (libarchive), malformed ones included, and the folder layout of
// an installed application.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pelk/bytes.h"

namespace velquin::test {

struct Member {
  enum class Kind { file, folder, symlink, hardlink, fifo };
  std::string name;
  Kind kind = Kind::file;
  std::string content;  // a file's bytes, a link's target
  int mode = 0644;
};

// tar_gz: the members in order, as a gzip-compressed pax archive.
pelk::Bytes tar_gz(const std::vector<Member>& members);

// app_members: an application folder holding bin/<exe> (executable, its
// content `tag`), the desktop entry of bundle_id and an icon.
std::vector<Member> app_members(const std::string& exe, const std::string& bundle_id,
                                const std::string& tag);

// make_app_folder writes the same layout to disk under root.
void make_app_folder(const std::filesystem::path& root, const std::string& exe,
                     const std::string& bundle_id, const std::string& tag);

}  // namespace velquin::test
