// Whole-file and ranged operations on SealedFile (see format.h). The key is
// the caller's copy; these functions never keep it.
//
// Whole-file operations never write the destination in place: they write
// "<destination>.part" beside it, flush it to stable storage, rename it over
// the destination and flush the folder, so a crash leaves either the old
// destination or the complete new one. On failure the ".part" is removed
// and the destination is untouched.
//
// The chunks are independent, so an operation shares them among up to one
// thread per processor it may run on; every thread is joined before the
// call returns, and the answer (bytes or code) is the one a single reader
// going chunk by chunk would give.
//
// Codes: 19 file I/O (a path holding a NUL byte included), 20 not a
// well-formed SealedFile, 21 a chunk does not open, 37 (ranged only) the
// range needs bytes that have not arrived yet.
#pragma once

#include <cstdint>
#include <filesystem>

#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"
#include "pelk/random.h"

namespace pelk::stream {

// temp_path_for: the destination with ".part" appended to its final name;
// a destination with no final name ("/", "..") gets "/.part".
std::filesystem::path temp_path_for(const std::filesystem::path& dest);

// encrypt_file seals source into dest and returns the sealed length. The
// 24-byte nonce base is the only draw from random, after both files opened.
CoreResult<std::uint64_t> encrypt_file(const crypto::Key32& key, RandomSource& random,
                                       const std::filesystem::path& source,
                                       const std::filesystem::path& dest);

// decrypt_file opens sealed into dest and returns the plaintext length.
CoreResult<std::uint64_t> decrypt_file(const crypto::Key32& key,
                                       const std::filesystem::path& sealed,
                                       const std::filesystem::path& dest);

// decrypt_file_range: plaintext bytes [offset, min(offset + length, L)) of a
// sealed file whose complete length is sealed_total (the file may still be
// growing). Only the chunks covering the range are read. The last chunk is
// fixed by sealed_total, so a growing file gives the same bytes as the
// finished one, or 37.
CoreResult<crypto::SecretBytes> decrypt_file_range(const crypto::Key32& key,
                                                   const std::filesystem::path& sealed,
                                                   std::uint64_t sealed_total, std::uint64_t offset,
                                                   std::uint64_t length);

}  // namespace pelk::stream
