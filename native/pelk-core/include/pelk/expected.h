// Expected<T, E>: a value or an error, the one way fallible functions report
// failure across module boundaries. A small subset of C++23 std::expected
// (which g++ 12 only offers in C++23 mode and clang 14 cannot compile).
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace pelk {

// Unexpected wraps an error so that constructors can tell it from a value, which matters when T
// and E are the same type.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Expected(const T& value) : v_(std::in_place_index<0>, value) {}
  Expected(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  // The error moves into slot 1; G only has to convert to E, so an Unexpected<int> can fill an
  // Expected<T, long>.
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // On an error, std::get throws std::bad_variant_access, so check has_value() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    // The value is copied; the fallback is converted to T with static_cast.
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(value()) : static_cast<T>(std::forward<U>(fallback));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  // Slot 0 holds the value and slot 1 the error; the constructors pick the slot by index, so T and
  // E may be the same type.
  std::variant<T, E> v_;
};

// Expected<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> u) : err_(std::move(u.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  E& error() & { return err_; }
  const E& error() const& { return err_; }
  E&& error() && { return std::move(err_); }

 private:
  // E must be default-constructible; on success error() returns this value-initialised E rather
  // than throwing.
  E err_{};
  bool failed_ = false;
};

}  // namespace pelk
