#!/usr/bin/env bash
# desktop-session.sh <command...>: runs the command inside a private session
# bus with a Secret Service (gnome-keyring, unlocked) and, when there is no
# display, a virtual X server. Used by the run command and the tests.
#
# The session has a home of its own, never the caller's:
#   VELQUIN_SESSION_HOME      the home to use; without it a throw-away one is
#                             made, printed, and removed when the command ends
#   VELQUIN_KEYRING_PASSWORD  the password of the keyring in that home; without
#                             it a random one is made for this session
# The password is exported to the command, so tests inside can lock and
# unlock the keyring. No password is built in.
set -euo pipefail
if [ -z "${VELQUIN_IN_SESSION:-}" ]; then
  export VELQUIN_IN_SESSION=1
  if [ -z "${VELQUIN_SESSION_HOME:-}" ]; then
    throwaway=$(mktemp -d "${TMPDIR:-/tmp}/velquin-home-XXXXXX")
    trap 'rm -rf "$throwaway"' EXIT
    echo "desktop-session: throw-away home $throwaway (removed at exit)" >&2
    export VELQUIN_SESSION_HOME=$throwaway
  elif [ -z "${VELQUIN_KEYRING_PASSWORD:-}" ] &&
    compgen -G "$VELQUIN_SESSION_HOME/.local/share/keyrings/*.keyring" >/dev/null; then
    echo "desktop-session: $VELQUIN_SESSION_HOME keeps a keyring;" \
      "give its password in VELQUIN_KEYRING_PASSWORD" >&2
    exit 2
  fi
  if [ -z "${VELQUIN_KEYRING_PASSWORD:-}" ]; then
    VELQUIN_KEYRING_PASSWORD=$(head -c 24 /dev/urandom | base64)
    export VELQUIN_KEYRING_PASSWORD
  fi
  session=(dbus-run-session -- "$0" "$@")
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    session=(xvfb-run -a -s "-screen 0 1400x900x24" "${session[@]}")
  fi
  # The session runs as a child so that the throw-away home outlives it: a
  # stop request is passed on, and the home goes only after the child ends.
  "${session[@]}" &
  child=$!
  trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM HUP
  status=0
  while :; do
    wait "$child" && status=0 || status=$?
    kill -0 "$child" 2>/dev/null || break
  done
  exit "$status"
fi
# Inside the session bus.
export HOME=$VELQUIN_SESSION_HOME
mkdir -p "$HOME/.local/share/keyrings"
eval "$(printf '%s' "$VELQUIN_KEYRING_PASSWORD" |
  gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
exec "$@"
