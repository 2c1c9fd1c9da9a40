# shellcheck shell=bash
# Sourced by the script tests. A test drives the scripts as a user would,
# from a caller's environment of its own: HOME and the XDG folders point
# into the test's work folder (so anything written there is seen), TMPDIR
# too, and no display, session bus or private session is inherited, so the
# scripts start a session of their own even when the tests run inside one.
# Every process a run starts carries VELQUIN_TEST_TAG=<tag> in its
# environment, which finds them whoever started them.
set -euo pipefail
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velquin-script-test-XXXXXX")
tag=$$-$SRANDOM$SRANDOM
caller=$work/caller
mkdir -p "$work/tmp" "$caller"/{home,data,config,cache,state,runtime}
chmod 700 "$caller/runtime"

# "${as_caller[@]}" <command...>: the command in the caller's environment,
# with the default reaction to Ctrl-C (a background job of a script ignores
# it). As a plain command it keeps its pid: $! is the command's.
as_caller=(env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS
  -u VELQUIN_IN_SESSION -u VELQUIN_SESSION_HOME -u VELQUIN_KEYRING_PASSWORD
  -u GNOME_KEYRING_CONTROL -u AT_SPI_BUS_ADDRESS --default-signal=INT,QUIT
  HOME="$caller/home" XDG_DATA_HOME="$caller/data" XDG_CONFIG_HOME="$caller/config"
  XDG_CACHE_HOME="$caller/cache" XDG_STATE_HOME="$caller/state"
  XDG_RUNTIME_DIR="$caller/runtime" XDG_DOWNLOAD_DIR="$caller/home/Downloads"
  TMPDIR="$work/tmp" VELQUIN_TEST_TAG="$tag")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# tagged: the pids of the processes a run started that still exist.
tagged() {
  grep -lzxF -- "VELQUIN_TEST_TAG=$tag" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}

describe_tagged() {
  local p
  for p in $(tagged); do
    printf '  %s %s %s\n' "$p" "$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)" \
      "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-160)"
  done
}

# none_tagged: every process of the run has ended.
none_tagged() { [ -z "$(tagged)" ]; }

# has_tagged_program <name>: a process of the run runs that program.
has_tagged_program() {
  local p
  for p in $(tagged); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" != "$1" ] || return 0
  done
  return 1
}

# wait_until <what> <command...>: polls the command; fails after a generous
# deadline (a loaded machine starts a web view slowly).
wait_until() {
  local what=$1 deadline=$((SECONDS + 120))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || fail "waited in vain for $what"
    sleep 0.1
  done
}

# The run has left nothing: no process, no throw-away home, nothing in the
# caller's own folders.
expect_nothing_left() {
  local left written
  left=$(describe_tagged)
  [ -z "$left" ] || fail "processes of the session remain:"$'\n'"$left"
  ! compgen -G "$work/tmp/velquin-home-*" >/dev/null ||
    fail "a throw-away home remains: $(echo "$work"/tmp/velquin-home-*)"
  ! compgen -G "$work/tmp/velquin-display-*" >/dev/null || fail "a display folder remains"
  written=$(find "$caller" -mindepth 2 | head -n 5)
  [ -z "$written" ] || fail "written into the caller's folders:"$'\n'"$written"
}

finish() {
  local status=$? p
  if [ "$status" != 0 ]; then
    if [ -n "$(tagged)" ]; then
      echo "--- processes of the run left:" >&2
      describe_tagged >&2
    fi
    if [ -f "$work/out" ]; then
      echo "--- output of the run:" >&2
      cat "$work/out" >&2
    fi
  fi
  for p in $(tagged); do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
