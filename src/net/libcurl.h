// libcurl is loaded when first called (libcurl.cc), not at the start of the
// process.
#pragma once

namespace velquin::net {

// load_libcurl loads libcurl now and runs its global initialisation, so
// that the first HTTP client finds both done; start-up calls it on a
// thread of its own while the main thread is busy. Failures are left for
// that client to report. Any thread; later calls do nothing.
void load_libcurl();

}  // namespace velquin::net
