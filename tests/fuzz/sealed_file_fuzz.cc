// The sealed-file header and ranged opening, the paths a stream request
// takes through a file that anyone may have written: never a crash, a
// header accepted only as the format defines it, and an opened range never
// longer than asked. The same bytes as plaintext, sealed here, open again
// to exactly that plaintext over any range.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "pelk/stream/format.h"
#include "pelk/stream/sealed_file.h"

namespace {

namespace fs = std::filesystem;
using namespace pelk::stream;

class CountingRandom final : public pelk::RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(n_++ * 29 + 3);
    return true;
  }

 private:
  std::uint64_t n_ = 0;
};

// A scratch folder on a memory file system when there is one: the whole
// file operations flush what they write.
const fs::path& scratch() {
  static const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "velquin-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) __builtin_trap();
    return fs::path(tmpl);
  }();
  return dir;
}

int memory_file(pelk::ByteView bytes) {
  const int fd = ::memfd_create("sealed", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  if (!bytes.empty() &&
      ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    __builtin_trap();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelk::crypto::Key32 key;
  key.span()[0] = 1;
  velquin::fuzz::FuzzInput in(data, size);
  const std::uint64_t offset = in.u64() % (1u << 20);
  const std::uint64_t length = in.u64() % (1u << 20);
  const std::uint64_t grow = in.byte();
  const std::string_view rest = in.rest();
  const pelk::ByteView file = pelk::as_bytes(rest);

  if (file.size() >= kHeaderSize) {
    auto e = check_header(file.first<kHeaderSize>());
    if (e && (*e < kMinExponent || *e > kMaxExponent ||
              !std::equal(file.begin(), file.begin() + 4, "PELS")))
      __builtin_trap();
  }
  const int fd = memory_file(file);
  auto got = decrypt_file_range(key, fd, file.size() + grow, offset, length);
  ::close(fd);
  if (got && got->size() > length) __builtin_trap();

  // The same bytes as plaintext: sealed, then opened over the range.
  const fs::path plain = scratch() / "plain", sealed = scratch() / "sealed";
  {
    const int p = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (p < 0 || ::write(p, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
      __builtin_trap();
    ::close(p);
  }
  CountingRandom random;
  auto n = encrypt_file(key, random, FileAt::of_path(plain), FileAt::of_path(sealed));
  if (!n) __builtin_trap();
  auto part = decrypt_file_range(key, sealed, *n, offset, length);
  if (!part) __builtin_trap();
  const std::uint64_t from = std::min<std::uint64_t>(offset, file.size());
  const std::uint64_t to = std::min<std::uint64_t>(file.size(), offset + length);
  if (part->size() != (to > from ? to - from : 0) ||
      !std::equal(part->begin(), part->end(), file.begin() + static_cast<std::ptrdiff_t>(from)))
    __builtin_trap();
  return 0;
}
