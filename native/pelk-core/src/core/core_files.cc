// Core's file encryption: the content key is copied out of the map for the
// run and wiped on every return; the format itself lives in pelk/stream.
#include "pelk/core/core.h"
#include "pelk/stream/sealed_file.h"

namespace pelk::core {

// Each method here first copies the key for the handle. An unknown handle fails with that lookup's
// error before any file is opened. Encryption also draws randomness from the core's source.
CoreResult<std::uint64_t> Core::encrypt_file(std::string_view handle,
                                             const std::filesystem::path& source,
                                             const std::filesystem::path& dest) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return stream::encrypt_file(*key, random(), source, dest);
}

// Decryption draws no randomness, because only the key and the sealed file are needed.
CoreResult<std::uint64_t> Core::decrypt_file(std::string_view handle,
                                             const std::filesystem::path& sealed,
                                             const std::filesystem::path& dest) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return stream::decrypt_file(*key, sealed, dest);
}

// sealed_total, offset and length go to the stream layer unchanged. The plaintext of the range
// comes back as SecretBytes.
CoreResult<crypto::SecretBytes> Core::decrypt_file_range(std::string_view handle,
                                                         const std::filesystem::path& sealed,
                                                         std::uint64_t sealed_total,
                                                         std::uint64_t offset,
                                                         std::uint64_t length) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return stream::decrypt_file_range(*key, sealed, sealed_total, offset, length);
}

// This works like the path form, but on FileAt values; the key lookup and the source of randomness
// are the same.
CoreResult<std::uint64_t> Core::encrypt_file(std::string_view handle, const stream::FileAt& source,
                                             const stream::FileAt& dest) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return stream::encrypt_file(*key, random(), source, dest);
}

// The FileAt form of decryption, with the same key lookup and failure order as the path form.
CoreResult<std::uint64_t> Core::decrypt_file(std::string_view handle, const stream::FileAt& sealed,
                                             const stream::FileAt& dest) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return stream::decrypt_file(*key, sealed, dest);
}

// The sealed file is given as an int here in place of a path. Everything else follows the path
// form.
CoreResult<crypto::SecretBytes> Core::decrypt_file_range(std::string_view handle, int sealed,
                                                         std::uint64_t sealed_total,
                                                         std::uint64_t offset,
                                                         std::uint64_t length) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return stream::decrypt_file_range(*key, sealed, sealed_total, offset, length);
}

}  // namespace pelk::core
