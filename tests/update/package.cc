/*
 * Builds test packages in memory and the matching application folder on disk. tar_gz drives a
 * libarchive writer whose output callback, append, grows a pelk::Bytes buffer. It writes one
 * header per Member in the order given, and file data only for regular files, so archives holding
 * links, fifos or unsafe paths can be made on purpose. app_members describes an installed
 * application as a list of Members, and make_app_folder writes that same list to a directory, so a
 * folder and a package of it come from one description.
 */
#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace velquin::test {
namespace {

namespace fs = std::filesystem;

// libarchive output callback: the client data given to archive_write_open is the target Bytes
// buffer, and each block is appended whole and reported as fully written.
la_ssize_t append(archive*, void* out, const void* data, size_t n) {
  auto* bytes = static_cast<pelk::Bytes*>(out);
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes->insert(bytes->end(), p, p + n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

pelk::Bytes tar_gz(const std::vector<Member>& members) {
  pelk::Bytes out;
  // archive_write_free runs on every exit from here, including the throws below.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(a.get());
  archive_write_add_filter_gzip(a.get());
  // A last block of one byte keeps libarchive from padding the compressed output to a full record,
  // so the archive ends where the gzip stream ends.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  // out is handed to append as client data and must outlive the writer; it does, because `a` is
  // declared after it and is destroyed first.
  if (archive_write_open(a.get(), &out, nullptr, &append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open failed");
  for (const Member& m : members) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    // Names are written exactly as given, ".." included, so tests can build malformed packages.
    archive_entry_set_pathname(e.get(), m.name.c_str());
    archive_entry_set_perm(e.get(), static_cast<mode_t>(m.mode));
    switch (m.kind) {
      case Member::Kind::file:
        archive_entry_set_filetype(e.get(), AE_IFREG);
        // Only regular files carry a size; the header promises content.size() bytes, and the data
        // write below supplies them.
        archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.content.size()));
        break;
      case Member::Kind::folder:
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        break;
      case Member::Kind::symlink:
        archive_entry_set_filetype(e.get(), AE_IFLNK);
        archive_entry_set_symlink(e.get(), m.content.c_str());
        break;
      case Member::Kind::hardlink:
        // A hard link is a regular-file entry that names its target through content and carries no
        // size or data.
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_hardlink(e.get(), m.content.c_str());
        break;
      case Member::Kind::fifo:
        archive_entry_set_filetype(e.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK)
      throw std::runtime_error(std::string("archive_write_header: ") +
                               archive_error_string(a.get()));
    // Data follows only a file's header: empty files and every other kind write none.
    if (m.kind == Member::Kind::file && !m.content.empty())
      archive_write_data(a.get(), m.content.data(), m.content.size());
  }
  // Closing flushes the gzip filter and the tar trailer into out; before this, out holds only part
  // of the archive.
  archive_write_close(a.get());
  return out;
}

std::vector<Member> app_members(const std::string& exe, const std::string& bundle_id,
                                const std::string& tag) {
  using K = Member::Kind;
  // The icon's parent folders are not listed as members, and the script prints tag, so packages
  // made with different tags differ in content and size.
  return {
      {"./", K::folder, "", 0755},
      {"./bin/", K::folder, "", 0755},
      {"./bin/" + exe, K::file, "#!/bin/sh\necho " + tag + "\n", 0755},
      {"./share/", K::folder, "", 0755},
      {"./share/applications/", K::folder, "", 0755},
      {"./share/applications/" + bundle_id + ".desktop", K::file,
       "[Desktop Entry]\nType=Application\nName=Test\nExec=" + exe + "\n", 0644},
      {"./share/icons/hicolor/scalable/apps/" + bundle_id + ".svg", K::file, "<svg/>", 0644},
  };
}

void make_app_folder(const fs::path& root, const std::string& exe, const std::string& bundle_id,
                     const std::string& tag) {
  for (const Member& m : app_members(exe, bundle_id, tag)) {
    const fs::path p = root / m.name;
    if (m.kind == Member::Kind::folder) {
      fs::create_directories(p);
      continue;
    }
    // Parents are created for every file because app_members does not list the icon's folders.
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed before its mode is set.
    std::ofstream(p, std::ios::binary) << m.content;
    // Sets the exact listed mode, for example 0755 for bin/<exe>, whatever the process umask would
    // have left.
    fs::permissions(p, static_cast<fs::perms>(m.mode));
  }
}

}  // namespace velquin::test
