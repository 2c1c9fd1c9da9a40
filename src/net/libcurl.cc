// libcurl, loaded when the program first calls it.
//
// libcurl pulls in some twenty libraries (TLS, LDAP, SSH, Kerberos, ...),
// and loading them costs about twenty milliseconds here at every start,
// before main, while HTTP is first needed well after the
// window's page has begun to load. So the program is not linked against
// libcurl: this file defines the libcurl functions (their declarations come
// from libcurl's own headers, which checks every signature here) and each
// forwards to the library, which the first call loads. If it cannot be
// loaded, every call fails as libcurl reports a failed initialisation, and
// the error texts give the loader's reason.
//
// A libcurl function the program starts to use is added to the lists below
// (the link fails until it is).
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

// The library's soname (ABI 4, unchanged since libcurl 7.16).
constexpr const char* kLibrary = "libcurl.so.4";

// Functions with a result: (result, name, parameters, arguments, result
// when the library is missing).
#define VELQUIN_CURL_FUNCTIONS(X)                                                                 \
  X(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)                         \
  X(CURLcode, curl_global_init_mem,                                                               \
    (long flags, curl_malloc_callback m, curl_free_callback fr, curl_realloc_callback r,          \
     curl_strdup_callback s, curl_calloc_callback c),                                             \
    (flags, m, fr, r, s, c), CURLE_FAILED_INIT)                                                   \
  X(CURLsslset, curl_global_sslset,                                                               \
    (curl_sslbackend id, const char* name, const curl_ssl_backend*** avail), (id, name, avail),   \
    CURLSSLSET_NO_BACKENDS)                                                                       \
  X(char*, curl_version, (void), (), nullptr)                                                     \
  X(curl_version_info_data*, curl_version_info, (CURLversion v), (v), nullptr)                    \
  X(time_t, curl_getdate, (const char* p, const time_t* unused), (p, unused), -1)                 \
  X(const char*, curl_easy_strerror, (CURLcode c), (c), missing())                                \
  X(const char*, curl_multi_strerror, (CURLMcode c), (c), missing())                              \
  X(const char*, curl_share_strerror, (CURLSHcode c), (c), missing())                             \
  X(curl_slist*, curl_slist_append, (curl_slist * list, const char* data), (list, data), nullptr) \
  X(CURL*, curl_easy_init, (void), (), nullptr)                                                   \
  X(CURLcode, curl_easy_perform, (CURL * h), (h), CURLE_FAILED_INIT)                              \
  X(CURL*, curl_easy_duphandle, (CURL * h), (h), nullptr)                                         \
  X(CURLcode, curl_easy_pause, (CURL * h, int bitmask), (h, bitmask), CURLE_FAILED_INIT)          \
  X(CURLcode, curl_easy_recv, (CURL * h, void* buffer, size_t size, size_t* n),                   \
    (h, buffer, size, n), CURLE_FAILED_INIT)                                                      \
  X(CURLcode, curl_easy_send, (CURL * h, const void* buffer, size_t size, size_t* n),             \
    (h, buffer, size, n), CURLE_FAILED_INIT)                                                      \
  X(CURLcode, curl_easy_upkeep, (CURL * h), (h), CURLE_FAILED_INIT)                               \
  X(char*, curl_easy_escape, (CURL * h, const char* s, int length), (h, s, length), nullptr)      \
  X(char*, curl_easy_unescape, (CURL * h, const char* s, int length, int* out),                   \
    (h, s, length, out), nullptr)                                                                 \
  X(CURLM*, curl_multi_init, (void), (), nullptr)                                                 \
  X(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL * h), (m, h), CURLM_INTERNAL_ERROR)        \
  X(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL * h), (m, h), CURLM_INTERNAL_ERROR)     \
  X(CURLMcode, curl_multi_fdset, (CURLM * m, fd_set * r, fd_set * w, fd_set * e, int* max),       \
    (m, r, w, e, max), CURLM_INTERNAL_ERROR)                                                      \
  X(CURLMcode, curl_multi_wait,                                                                   \
    (CURLM * m, curl_waitfd extra[], unsigned n, int timeout_ms, int* numfds),                    \
    (m, extra, n, timeout_ms, numfds), CURLM_INTERNAL_ERROR)                                      \
  X(CURLMcode, curl_multi_poll,                                                                   \
    (CURLM * m, curl_waitfd extra[], unsigned n, int timeout_ms, int* numfds),                    \
    (m, extra, n, timeout_ms, numfds), CURLM_INTERNAL_ERROR)                                      \
  X(CURLMcode, curl_multi_wakeup, (CURLM * m), (m), CURLM_INTERNAL_ERROR)                         \
  X(CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running), CURLM_INTERNAL_ERROR) \
  X(CURLMcode, curl_multi_cleanup, (CURLM * m), (m), CURLM_INTERNAL_ERROR)                        \
  X(CURLMsg*, curl_multi_info_read, (CURLM * m, int* left), (m, left), nullptr)                   \
  X(CURLMcode, curl_multi_socket_action,                                                          \
    (CURLM * m, curl_socket_t s, int ev_bitmask, int* running), (m, s, ev_bitmask, running),      \
    CURLM_INTERNAL_ERROR)                                                                         \
  X(CURLMcode, curl_multi_timeout, (CURLM * m, long* ms), (m, ms), CURLM_INTERNAL_ERROR)          \
  X(CURLMcode, curl_multi_assign, (CURLM * m, curl_socket_t s, void* p), (m, s, p),               \
    CURLM_INTERNAL_ERROR)                                                                         \
  X(CURLSH*, curl_share_init, (void), (), nullptr)                                                \
  X(CURLSHcode, curl_share_cleanup, (CURLSH * s), (s), CURLSHE_INVALID)

// Functions without a result: (name, parameters, arguments).
#define VELQUIN_CURL_VOID_FUNCTIONS(X)          \
  X(curl_global_cleanup, (void), ())            \
  X(curl_free, (void* p), (p))                  \
  X(curl_slist_free_all, (curl_slist * l), (l)) \
  X(curl_easy_cleanup, (CURL * h), (h))         \
  X(curl_easy_reset, (CURL * h), (h))

// Functions that take one further argument whose type depends on the
// option: (name).
#define VELQUIN_CURL_VARIADIC(X) \
  X(curl_easy_setopt)            \
  X(curl_easy_getinfo)           \
  X(curl_multi_setopt)           \
  X(curl_share_setopt)

// Library: the loaded functions; a pointer stays null when the library or
// that function is missing. Never unloaded.
struct Library {
#define VELQUIN_CURL_POINTER(result, name, ...) decltype(&::name) name = nullptr;
#define VELQUIN_CURL_VOID_POINTER(name, ...) decltype(&::name) name = nullptr;
#define VELQUIN_CURL_VARIADIC_POINTER(name) decltype(&::name) name = nullptr;
  VELQUIN_CURL_FUNCTIONS(VELQUIN_CURL_POINTER)
  VELQUIN_CURL_VOID_FUNCTIONS(VELQUIN_CURL_VOID_POINTER)
  VELQUIN_CURL_VARIADIC(VELQUIN_CURL_VARIADIC_POINTER)
  std::string error;  // why the library is missing
};

const Library& lib() {
  // Loaded once, by whichever thread calls first.
  static const Library* const loaded = [] {
    auto* l = new Library;
    void* h = ::dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = ::dlerror();
      l->error = why != nullptr ? why : kLibrary;
      return l;
    }
#define VELQUIN_CURL_LOAD(name) l->name = reinterpret_cast<decltype(l->name)>(::dlsym(h, #name));
#define VELQUIN_CURL_LOAD_RESULT(result, name, ...) VELQUIN_CURL_LOAD(name)
#define VELQUIN_CURL_LOAD_VOID(name, ...) VELQUIN_CURL_LOAD(name)
    VELQUIN_CURL_FUNCTIONS(VELQUIN_CURL_LOAD_RESULT)
    VELQUIN_CURL_VOID_FUNCTIONS(VELQUIN_CURL_LOAD_VOID)
    VELQUIN_CURL_VARIADIC(VELQUIN_CURL_LOAD)
    l->error = "a libcurl function is missing";
    return l;
  }();
  return *loaded;
}

const char* missing() {
  return lib().error.c_str();
}

// The option's argument as libcurl reads it: the option number's range
// names the type (CURLOPTTYPE_*, shared by easy and multi options).
template <class Handle, class Option, class Result>
Result set_option(Result (*f)(Handle*, Option, ...), Result fail, Handle* h, Option o, va_list ap) {
  if (f == nullptr) return fail;
  const long n = static_cast<long>(o);
  if (n < CURLOPTTYPE_OBJECTPOINT) return f(h, o, va_arg(ap, long));
  if (n < CURLOPTTYPE_FUNCTIONPOINT) return f(h, o, va_arg(ap, void*));
  if (n < CURLOPTTYPE_OFF_T) return f(h, o, va_arg(ap, void (*)()));
  if (n < CURLOPTTYPE_BLOB) return f(h, o, va_arg(ap, curl_off_t));
  return f(h, o, va_arg(ap, void*));
}

}  // namespace

extern "C" {

#define VELQUIN_CURL_DEFINE(result, name, params, args, fail) \
  result(name) params {                                       \
    const auto fn = lib().name;                               \
    return fn != nullptr ? fn args : fail;                    \
  }
#define VELQUIN_CURL_DEFINE_VOID(name, params, args) \
  void(name) params {                                \
    if (const auto fn = lib().name) fn args;         \
  }
VELQUIN_CURL_FUNCTIONS(VELQUIN_CURL_DEFINE)
VELQUIN_CURL_VOID_FUNCTIONS(VELQUIN_CURL_DEFINE_VOID)

// curl.h fixes these signatures, with an enum before the "...". The enums
// are int-sized, so no promotion happens; clang warns regardless.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
CURLcode(curl_easy_setopt)(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const CURLcode r = set_option(lib().curl_easy_setopt, CURLE_FAILED_INIT, h, option, ap);
  va_end(ap);
  return r;
}

CURLMcode(curl_multi_setopt)(CURLM* m, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const CURLMcode r = set_option(lib().curl_multi_setopt, CURLM_INTERNAL_ERROR, m, option, ap);
  va_end(ap);
  return r;
}

// Every information item is written through a pointer.
CURLcode(curl_easy_getinfo)(CURL* h, CURLINFO info, ...) {
  const auto f = lib().curl_easy_getinfo;
  if (f == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return f(h, info, out);
}

// Share options have types of their own.
CURLSHcode(curl_share_setopt)(CURLSH* s, CURLSHoption option, ...) {
  const auto f = lib().curl_share_setopt;
  if (f == nullptr) return CURLSHE_INVALID;
  va_list ap;
  va_start(ap, option);
  CURLSHcode r = CURLSHE_BAD_OPTION;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      r = f(s, option, va_arg(ap, int));  // a curl_lock_data, promoted
      break;
    case CURLSHOPT_LOCKFUNC:
      r = f(s, option, va_arg(ap, curl_lock_function));
      break;
    case CURLSHOPT_UNLOCKFUNC:
      r = f(s, option, va_arg(ap, curl_unlock_function));
      break;
    case CURLSHOPT_USERDATA:
      r = f(s, option, va_arg(ap, void*));
      break;
    default:
      break;
  }
  va_end(ap);
  return r;
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

}  // extern "C"
