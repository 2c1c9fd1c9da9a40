#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app (under Xvfb when
# there is no display).
#
# Inside a desktop session the app uses that session's keyring and folders.
# Without one (no session bus) it runs in a private session whose home is
# throw-away (printed at start, removed at exit), so no keyring of the user
# is created or unlocked, unless both VELQUIN_SESSION_HOME (a home to keep)
# and VELQUIN_KEYRING_PASSWORD (its keyring's password) are given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${VELQUIN_SESSION_HOME:-}" ] &&
  [ -z "${VELQUIN_KEYRING_PASSWORD:-}" ]; then
  echo "run.sh: VELQUIN_SESSION_HOME needs VELQUIN_KEYRING_PASSWORD," \
    "the password of the keyring kept in that home" >&2
  exit 2
fi
"$root/scripts/setup.sh"
VELQUIN_TARGETS="velquin velquin-invoke" \
  "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
app="$root/build/bin/velquin"
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$root/scripts/desktop-session.sh" "$app" "$@"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" "$app" "$@"
fi
exec "$app" "$@"
