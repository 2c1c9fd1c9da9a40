#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the C++ sources, builds
# (warnings as errors) and runs every test, then does the same with
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs each fuzz target
# for a bounded time (clang, its own build). The tests run inside a private
# session bus with a real Secret Service and a virtual X server.
# VELQUIN_TEST_SANITIZE=0 skips the sanitizer pass, VELQUIN_TEST_FUZZ=0 the
# fuzzing; VELQUIN_FUZZ_SECONDS sets the time each fuzz target runs (20 s:
# about 2 minutes in all on two cores, plus the build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

# Formatting, before the long build: every C++ source as .clang-format says.
# Run clang-format -i on the files it names to fix them.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z '*.cc' '*.h'
else
  (cd "$root" && find apps bench native src tests tools \( -name '*.cc' -o -name '*.h' \) -print0)
fi | (cd "$root" && xargs -0 -n 32 -P "$jobs" clang-format --dry-run --Werror)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# One throw-away home and keyring for both passes, its password made here.
export VELQUIN_SESSION_HOME=$home
VELQUIN_KEYRING_PASSWORD=$(head -c 24 /dev/urandom | base64)
export VELQUIN_KEYRING_PASSWORD

run_suite() {  # run_suite <build-dir> <ctest args...>
  local dir=$1; shift
  "$root/scripts/desktop-session.sh" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# Optimised as released, with line tables only: all a failure's backtrace
# needs, at a quarter less compile time than full debug information.
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUIN_WERROR=ON \
  -DVELQUIN_ASSERTIONS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
run_suite "$root/build"

# The scripts' own tests (label scripts) are the same for every tree: the
# first pass runs them.
if [ "${VELQUIN_TEST_SANITIZE:-1}" != 0 ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug \
    -DVELQUIN_WERROR=ON -DVELQUIN_SANITIZE=ON -DVELQUIN_ASSERTIONS=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0 \
    run_suite "$root/build-asan" -LE 'extended|bench|scripts'
fi

if [ "${VELQUIN_TEST_FUZZ:-1}" != 0 ]; then
  CC=clang CXX=clang++ VELQUIN_TARGETS=fuzzers "$root/scripts/build.sh" "$root/build-fuzz" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUIN_WERROR=ON -DVELQUIN_FUZZ=ON \
    -DVELQUIN_FUZZ_SECONDS="${VELQUIN_FUZZ_SECONDS:-20}"
  ctest --test-dir "$root/build-fuzz" -L fuzz --output-on-failure -j "$jobs"
fi
