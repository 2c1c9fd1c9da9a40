// Owners of GLib and GObject pointers. Every reference the platform layer
// keeps is held by one of these, so it is released on every path and no
// file calls g_object_ref/g_object_unref, new or delete by hand.
//
// Two ways to take a pointer, never guessed:
// - GRef<T>::adopt(p): p arrives with a reference the caller now owns
//   ("transfer full": constructors, *_new, *_dup_*). A floating reference
//   (a fresh GInitiallyUnowned or GVariant) is sunk, so the owner holds a
//   full reference either way.
// - GRef<T>::ref(p): p is borrowed ("transfer none"); the owner adds a
//   reference of its own (sinking a floating one instead).
// Giving a reference away to a "transfer full" parameter is release().
//
// GLib's reference counts are atomic: an owner may be moved to, copied on
// or dropped from any thread, but what the last release of a toolkit
// object runs (a widget's finalisation, say) may still need the main
// thread: the callers say so where it matters.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velquin::platform {

// RefTraits<T>: how references to T are taken and dropped. The primary
// template serves every GObject type; other reference-counted GLib types
// get a specialisation (VELQUIN_GLIB_REF_TRAITS, inside this namespace).
template <class T>
struct RefTraits {
  static bool is_floating(T* p) { return g_object_is_floating(p) != FALSE; }
  static void ref_sink(T* p) { g_object_ref_sink(p); }
  static void unref(T* p) { g_object_unref(p); }
};

// A reference-counted type without floating references: ref_sink is ref.
#define VELQUIN_GLIB_REF_TRAITS(Type, ref_fn, unref_fn) \
  template <>                                           \
  struct RefTraits<Type> {                              \
    static bool is_floating(Type*) { return false; }    \
    static void ref_sink(Type* p) { ref_fn(p); }        \
    static void unref(Type* p) { unref_fn(p); }         \
  }

VELQUIN_GLIB_REF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref);
VELQUIN_GLIB_REF_TRAITS(GHashTable, g_hash_table_ref, g_hash_table_unref);
VELQUIN_GLIB_REF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref);
VELQUIN_GLIB_REF_TRAITS(GMainLoop, g_main_loop_ref, g_main_loop_unref);
VELQUIN_GLIB_REF_TRAITS(GSource, g_source_ref, g_source_unref);

template <>
struct RefTraits<GVariant> {
  static bool is_floating(GVariant* p) { return g_variant_is_floating(p) != FALSE; }
  static void ref_sink(GVariant* p) { g_variant_ref_sink(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
};

// GRef<T>: one strong reference, or none. Copying takes another reference.
template <class T>
class GRef {
  using Traits = RefTraits<T>;

 public:
  GRef() = default;
  GRef(std::nullptr_t) {}  // NOLINT: an empty owner reads as nullptr

  [[nodiscard]] static GRef adopt(T* p) {
    if (p != nullptr && Traits::is_floating(p)) Traits::ref_sink(p);
    return GRef(p);
  }
  [[nodiscard]] static GRef ref(T* p) {
    if (p != nullptr) Traits::ref_sink(p);
    return GRef(p);
  }

  GRef(const GRef& o) : p_(o.p_) {
    if (p_ != nullptr) Traits::ref_sink(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // release hands the reference to a callee that takes it ("transfer full").
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) Traits::unref(p);
  }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// Owners of memory that GLib hands over without reference counts.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GStrvDeleter {
  void operator()(char** v) const { g_strfreev(v); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};

// GChars: a string to be released with g_free.
using GChars = std::unique_ptr<char, GFreeDeleter>;
// GStrv: a NULL-terminated string array to be released with g_strfreev.
using GStrv = std::unique_ptr<char*, GStrvDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// take_string copies a g_free'd string into a std::string and frees it;
// nullptr gives the empty text.
inline std::string take_string(char* s) {
  GChars owned(s);
  return owned ? std::string(owned.get()) : std::string();
}

// GErrorOut: a GError** out-parameter that frees what it receives.
//   GErrorOut err;
//   if (!g_file_get_contents(path, &data, &len, err.out())) return error(err.message("..."));
class GErrorOut {
 public:
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() { g_clear_error(&e_); }

  // out: the parameter to pass; an error held from an earlier call is freed.
  GError** out() {
    g_clear_error(&e_);
    return &e_;
  }
  explicit operator bool() const { return e_ != nullptr; }
  const GError* get() const { return e_; }
  bool matches(GQuark domain, int code) const { return g_error_matches(e_, domain, code); }
  // message: the error's text, or fallback when there is none.
  std::string message(std::string_view fallback) const {
    return e_ != nullptr && e_->message != nullptr ? std::string(e_->message)
                                                   : std::string(fallback);
  }

 private:
  GError* e_ = nullptr;
};

// C callbacks' user data owned by C++ objects: give_user_data hands the
// object to GLib together with drop_user_data<T> (a GDestroyNotify) or
// drop_closure_data<T> (a GClosureNotify), which delete it; a one-shot
// callback takes it back with take_user_data<T>.
template <class T>
[[nodiscard]] gpointer give_user_data(std::unique_ptr<T> p) {
  return p.release();
}
template <class T>
std::unique_ptr<T> take_user_data(gpointer p) {
  return std::unique_ptr<T>(static_cast<T*>(p));
}
template <class T>
void drop_user_data(gpointer p) {
  take_user_data<T>(p);
}
template <class T>
void drop_closure_data(gpointer p, GClosure*) {
  take_user_data<T>(p);
}

// take_bytes: a GBytes over a moved-in byte container (std::string,
// std::vector, a wiping buffer), without copying; the container is
// destroyed (and so wiped, if it wipes) when the last reference goes.
template <class C>
requires(!std::is_lvalue_reference_v<C>) GRef<GBytes> take_bytes(C&& container) {
  auto owned = std::make_unique<C>(std::move(container));
  const void* data = owned->data();
  const gsize size = owned->size();
  return GRef<GBytes>::adopt(
      g_bytes_new_with_free_func(data, size, &drop_user_data<C>, give_user_data(std::move(owned))));
}

// SignalConnection: a signal handler, disconnected when its owner goes.
// The instance must outlive it: keep a GRef to the instance declared
// before the connection.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {}
  SignalConnection(SignalConnection&& o) noexcept
      : instance_(std::exchange(o.instance_, nullptr)), id_(std::exchange(o.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      instance_ = std::exchange(o.instance_, nullptr);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ != nullptr && id_ != 0 && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// connect_signal: g_signal_connect, owned.
[[nodiscard]] inline SignalConnection connect_signal(gpointer instance, const char* signal,
                                                     GCallback callback, gpointer data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, callback, data));
}

}  // namespace velquin::platform
