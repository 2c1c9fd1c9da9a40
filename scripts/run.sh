#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app (under Xvfb when
# there is no display, inside a session bus with an unlocked keyring when
# there is none).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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
