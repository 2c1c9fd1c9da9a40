// Wiping buffers for secret material. Every byte they held is overwritten
// with zeros (sodium_memzero, which the compiler cannot elide) before the
// memory is released, on every path, growth of a SecretBytes included.
#pragma once

#include "pelk/crypto/sodium.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "pelk/bytes.h"

namespace pelk::crypto {

// WipingAllocator wipes each block before handing it back.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

// SecretBytes: a growable secret byte string. Copies are wiping buffers too.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecretBytes secret_copy(ByteView b) {
  return SecretBytes(b.begin(), b.end());
}

// Secret<N>: a fixed-size secret, zeroed on construction and destruction;
// moving copies the bytes and wipes the source.
template <std::size_t N>
class Secret {
 public:
  Secret() { bytes_.fill(0); }
  explicit Secret(std::span<const std::uint8_t, N> b) {
    std::copy(b.begin(), b.end(), bytes_.begin());
  }
  Secret(const Secret& o) : bytes_(o.bytes_) {}
  Secret& operator=(const Secret& o) {
    bytes_ = o.bytes_;
    return *this;
  }
  Secret(Secret&& o) noexcept : bytes_(o.bytes_) { o.wipe(); }
  Secret& operator=(Secret&& o) noexcept {
    if (this == &o) return *this;  // wiping the source would wipe the key itself
    bytes_ = o.bytes_;
    o.wipe();
    return *this;
  }
  ~Secret() { wipe(); }

  void wipe() { sodium_memzero(bytes_.data(), N); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> view() const { return std::span<const std::uint8_t, N>(bytes_); }
  operator std::span<const std::uint8_t, N>() const { return view(); }
  operator ByteView() const { return ByteView(bytes_); }

 private:
  std::array<std::uint8_t, N> bytes_;
};

using Key32 = Secret<32>;

// Wipe<T>: wipes a plain object (a hash or cipher state) when it goes out
// of scope, for C states that live on the stack.
template <class T>
class Wipe {
 public:
  explicit Wipe(T& obj) : obj_(obj) {}
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;
  ~Wipe() { sodium_memzero(&obj_, sizeof(T)); }

 private:
  T& obj_;
};

}  // namespace pelk::crypto
