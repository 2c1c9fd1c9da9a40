// The installed application folder, and replacing it with a package.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "pelk/bytes.h"

namespace velquin::update {

struct AppFolder {
  std::filesystem::path root;        // the folder that an update replaces
  std::filesystem::path executable;  // the running executable, relative to it ("bin/velquin")
};

// find_app_folder: the folder above the executable's bin/, when it is an
// installed application folder: it holds
// share/applications/<bundle id>.desktop, and nothing that another program
// or the user could have put there: at its top only bin and share, in bin
// only this program's executables, in share only applications, icons,
// metainfo, doc and licenses, in share/applications only its own entry.
Result<AppFolder> find_app_folder(const std::filesystem::path& executable,
                                  std::string_view bundle_id);

// unpack_package writes the .tar.gz into the empty folder `into`. Every
// member is checked first: a relative path without "..", a regular file,
// folder or link; a symbolic link relative, without ".."; a hard link to a
// file unpacked before it. Nothing is written through a link. Modes keep at
// most rwxr-xr-x.
Result<void> unpack_package(pelk::ByteView package, const std::filesystem::path& into);

// install_package unpacks beside the application folder of `executable`,
// checks that the unpacked folder holds the executable and the desktop
// entry, and swaps it in by rename; the old folder is removed only once
// the swap has succeeded, and nothing changes when a step fails. Returns
// the executable's path in the new folder (the same path as before).
Result<std::filesystem::path> install_package(pelk::ByteView package,
                                              const std::filesystem::path& executable,
                                              std::string_view bundle_id);

}  // namespace velquin::update
