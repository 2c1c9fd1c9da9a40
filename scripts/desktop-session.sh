#!/usr/bin/env bash
# desktop-session.sh <command...>: runs the command inside a private session
# bus with a Secret Service (gnome-keyring, unlocked) and, when there is no
# display, a virtual X server. Used by the run command and the tests.
set -euo pipefail
if [ -z "${VELQUIN_IN_SESSION:-}" ]; then
  export VELQUIN_IN_SESSION=1
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" "$@"
  fi
  exec dbus-run-session -- "$0" "$@"
fi
# Inside the session: a throw-away keyring unless the caller keeps its own.
if [ -z "${VELQUIN_KEEP_HOME:-}" ] && [ -n "${VELQUIN_SESSION_HOME:-}" ]; then
  export HOME=$VELQUIN_SESSION_HOME
fi
mkdir -p "$HOME/.local/share/keyrings"
eval "$(printf '%s' "${VELQUIN_KEYRING_PASSWORD:-velquin}" |
  gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
exec "$@"
