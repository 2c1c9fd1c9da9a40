#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app (under Xvfb when
# there is no display).
#
# Inside a desktop session the app uses that session's keyring and folders.
# Without one (no session bus) it runs in a private session whose home is
# throw-away (printed at start, removed at exit), so no keyring of the user
# is created or unlocked, unless both VELQUIN_SESSION_HOME (a home to keep)
# and VELQUIN_KEYRING_PASSWORD (its keyring's password) are given.
#
# VELQUIN_RUN_PROGRAM names a built program to start in place of
# build/bin/velquin, with no package check and no build (the tests use it).
#
# Every way to stop it (Ctrl-C, kill of this script or of the app, a closed
# terminal, the tray's quit) ends the app and every helper started for it;
# scripts/desktop-session.sh does that part.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${VELQUIN_SESSION_HOME:-}" ] &&
  [ -z "${VELQUIN_KEYRING_PASSWORD:-}" ]; then
  echo "run.sh: VELQUIN_SESSION_HOME needs VELQUIN_KEYRING_PASSWORD," \
    "the password of the keyring kept in that home" >&2
  exit 2
fi
app=${VELQUIN_RUN_PROGRAM:-}
if [ -z "$app" ]; then
  echo "run.sh: checking the packages and the build…" >&2
  "$root/scripts/setup.sh"
  targets=(velquin velquin-invoke)
  if [ -f "$root/build/build.ninja" ]; then
    # A configured tree: the build alone (it runs cmake again itself when a
    # CMakeLists.txt changed), without its two lines for nothing to do.
    cmake --build "$root/build" -j "$(nproc)" --target "${targets[@]}" |
      { grep --line-buffered -v -e '^ninja: no work to do\.$' \
        -e '^\[0/[0-9]*\] Re-checking globbed directories\.\.\.$' || true; }
  else
    VELQUIN_TARGETS="${targets[*]}" \
      "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  app=$root/build/bin/velquin
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$root/scripts/desktop-session.sh" --announce "$app" "$@"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/scripts/desktop-session.sh" --display-only --announce "$app" "$@"
fi
echo "run.sh: ${app##*/} runs as pid $$; stop it with Ctrl-C or kill $$" >&2
exec "$app" "$@"
