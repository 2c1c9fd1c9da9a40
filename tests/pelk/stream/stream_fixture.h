// A scratch folder, a fixed content key and file helpers for the
// sealed-file tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"
#include "pelk/random.h"
#include "pelk/stream/format.h"
#include "pelk/stream/sealed_file.h"

namespace pelk::stream {

namespace fs = std::filesystem;

inline crypto::Key32 key_of(std::uint8_t b) {
  crypto::Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(b + i);
  return k;
}

// pattern: n bytes that differ from chunk to chunk and byte to byte.
inline Bytes pattern(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

class StreamFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pelk-stream-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path at(const std::string& name) const { return dir / name; }

  static void write(const fs::path& p, ByteView b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    ASSERT_TRUE(f.good()) << p;
  }
  static Bytes read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // seal writes plain to a file, encrypts it and returns the sealed bytes.
  Bytes seal(ByteView plain, const std::string& name = "sealed") {
    write(at("plain.in"), plain);
    OsRandom rng;
    auto n = encrypt_file(key, rng, at("plain.in"), at(name));
    EXPECT_TRUE(n) << (n ? 0 : n.error());
    Bytes sealed = read(at(name));
    if (n) {
      EXPECT_EQ(*n, sealed.size());
    }
    return sealed;
  }

  // only_files lists the names in the scratch folder.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool has_part_files() const {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".part") return true;
    }
    return false;
  }

  fs::path dir;
  const crypto::Key32 key = key_of(0x40);
};

}  // namespace pelk::stream
