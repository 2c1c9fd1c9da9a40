#!/usr/bin/env bash
# desktop-session.sh [--display-only] [--announce] <command...>: runs the
# command inside a private session: a session bus of its own with a Secret
# Service (gnome-keyring, unlocked) and, when there is no display, a virtual
# X server. Used by the run command and the tests.
#
# The session has a home of its own, never the caller's: HOME and every XDG
# folder (data, config, cache, state, runtime) point into it, for the command
# and for every service the bus starts.
#   VELQUIN_SESSION_HOME      the home to use (a relative one is taken from the
#                             current folder); without it a throw-away one is
#                             made in TMPDIR and removed when the session ends
#   VELQUIN_KEYRING_PASSWORD  the password of the keyring in that home; without
#                             it a random one is made for this session
# The password is exported to the command, so tests inside can lock and
# unlock the keyring. No password is built in.
#
# --display-only  keep the caller's session bus and folders; only start a
#                 virtual X server when there is no display
# --announce      say the command's pid once it runs
#
# Standard input, output and the exit status are the command's. The command
# and each helper run in a session of their own, so Ctrl-C and a closed
# terminal reach this script alone: it stops the command (Ctrl-C as SIGINT,
# anything else as SIGTERM; a second request, or 10 s without an end, as
# SIGKILL), then every process of the session (found by the session's mark
# in their environment, whoever started them), the display last, and only
# then removes its folders (the throw-away home, or a kept home's runtime
# folder). Stopped by a signal, it ends by the same signal. Should this
# script end without that cleanup (SIGKILL, the OOM killer), a watcher it
# starts first, in a session of its own, does it: the command (SIGTERM,
# SIGKILL after 10 s), every process of the session, the display last, then
# the folders. The helpers' output goes to session.log in the home.
#
# In a kept home the session makes what is missing of the XDG folders,
# replaces session.log, keeps its keyring in .local/share/keyrings, and has
# a runtime folder of its own, .run-XXXXXX, removed at exit; nothing else
# of the home is touched. A relative TMPDIR is taken from the current folder.
#
# Called inside such a session (VELQUIN_IN_SESSION set, a bus present) it
# runs the command as it is.
set -euo pipefail
me=desktop-session
display_only=""
announce=""
while (($#)); do
  case $1 in
    --display-only) display_only=1 ;;
    --announce) announce=1 ;;
    --) shift; break ;;
    -*) echo "$me: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
if (($# == 0)); then
  echo "usage: $me [--display-only] [--announce] <command...>" >&2
  exit 2
fi

# say: one line on standard error, never fatal (the terminal may be gone).
say() { printf '%s\n' "$me: $*" >&2 || true; }
say_pid() { say "${1##*/} runs as pid $2; stop it with Ctrl-C or kill $2"; }

if { [ -n "${VELQUIN_IN_SESSION:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; } ||
  { [ -n "$display_only" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; }; then
  [ -z "$announce" ] || say_pid "$1" $$
  exec "$@"
fi

# Every process of this session carries VELQUIN_IN_SESSION=<mark>: given to
# each one started here, inherited by whatever they start.
mark=$$-$SRANDOM$SRANDOM
home="" throwaway="" run="" log="" xvfb="" pending="" cmd_pid="" stop_signal="" timer=""
watcher=""

# session_pids: the processes of this session, this script never among them.
session_pids() {
  grep -lzxF -- "VELQUIN_IN_SESSION=$mark" /proc/[0-9]*/environ 2>/dev/null |
    cut -d/ -f3 || true
}

# is_marked <pid>: that process is one of this session's.
is_marked() {
  grep -qzxF -- "VELQUIN_IN_SESSION=$mark" "/proc/$1/environ" 2>/dev/null
}

# end_processes [spared-pid]: TERM to every process of the session but the
# spared one until none is left; KILL after 10 s.
end_processes() {
  local spare=${1:-} sig=TERM deadline=$((SECONDS + 10)) p pids
  while :; do
    pids=()
    for p in $(session_pids) $pending; do
      [ "$p" = "$spare" ] || pids+=("$p")
    done
    ((${#pids[@]})) || return 0
    ((SECONDS < deadline)) || sig=KILL
    kill -s "$sig" "${pids[@]}" 2>/dev/null || true
    pending=""
    sleep 0.05
  done
}

# watch <mark>: the watcher's loop. It reads records ("<what> <value>", each
# ended by a NUL) from a pipe whose writing end only this script holds: the
# pids of the command, of the display and of a helper still starting (not
# marked yet, or stuck opening its fifo), the log, the folders to remove,
# and "done" once the script's own cleanup is over. The pipe's end without
# "done" means the script was killed: the watcher ends the session itself.
watch() {
  local mark=$1 record command="" display="" log=/dev/null deadline
  local remove=()
  pending=""
  while IFS= read -r -d '' record; do
    case ${record%% *} in
      done) return 0 ;;
      command) command=${record#* } ;;
      display) display=${record#* } ;;
      pending) pending=${record#* } ;;
      log) log=${record#* } ;;
      remove) remove+=("${record#* }") ;;
    esac
  done
  echo "desktop-session: the script ended without its cleanup; ending the session" >>"$log"
  # Checked by its mark: the pid may have gone to another process since.
  if [ -n "$command" ] && is_marked "$command"; then
    kill -s TERM "$command" 2>/dev/null
    deadline=$((SECONDS + 10))
    while is_marked "$command" && ((SECONDS < deadline)); do sleep 0.05; done
    ! is_marked "$command" || kill -s KILL "$command" 2>/dev/null
  fi
  end_processes "$display"
  pending=$display
  end_processes
  rm -rf -- "${remove[@]}"
}

# tell <what> [value]: a record for the watcher, which may be gone.
tell() {
  [ -z "${WATCHER[1]:-}" ] ||
    printf '%s %s\0' "$1" "${2:-}" 1>&"${WATCHER[1]}" 2>/dev/null || true
}

cleanup() {
  local status=$?
  set +e
  trap '' INT TERM HUP
  [ -z "$cmd_pid" ] || kill -s KILL "$cmd_pid" 2>/dev/null
  [ -z "$timer" ] || kill "$timer" 2>/dev/null
  end_processes "$xvfb"
  end_processes
  [ -z "$run" ] || rm -rf "$run"
  [ -z "$throwaway" ] || rm -rf "$home"
  # Nothing left for the watcher: it ends, and the script returns after it.
  tell 'done'
  [ -z "$watcher" ] || wait "$watcher" 2>/dev/null
  if [ -n "$stop_signal" ]; then
    trap - EXIT "$stop_signal"
    kill -s "$stop_signal" $$
  fi
  exit "$status"
}

# fail <message>: the session could not start; the helpers' log tells why.
fail() {
  say "$*"
  if [ -n "$log" ] && [ -s "$log" ]; then
    say "the helpers' log ($log) ends:"
    tail -n 15 "$log" >&2 2>/dev/null || true
  fi
  exit 1
}

on_stop() {
  if [ -n "$stop_signal" ]; then
    [ -z "$cmd_pid" ] || kill -s KILL "$cmd_pid" 2>/dev/null || true
    return
  fi
  stop_signal=$1
  if [ -n "$cmd_pid" ]; then
    local sig=TERM
    [ "$1" != INT ] || sig=INT
    kill -s "$sig" "$cmd_pid" 2>/dev/null || true
  else
    exit 1  # still starting: the exit trap ends what has started
  fi
}
trap 'on_stop INT' INT
trap 'on_stop TERM' TERM
trap 'on_stop HUP' HUP
trap cleanup EXIT
# A reader of our output that went away must not cut the cleanup short.
trap '' PIPE

# The watcher: in a session of its own, so that the terminal's signals miss
# it, and not marked, so that the cleanup spares it. Its output goes
# nowhere, lest it keep a reader of ours waiting. The coprocess's pipe is
# closed on exec, so the helpers and the command do not hold it open.
# shellcheck disable=SC2016 # $1 is the watcher's own argument
coproc WATCHER {
  exec setsid "$BASH" -c "$(declare -f session_pids is_marked end_processes watch)"'
    watch "$1"' desktop-session-watcher "$mark" >/dev/null 2>&1
}
watcher=$WATCHER_PID

# dbus_escape <value>: the value as a D-Bus address writes it.
dbus_escape() {
  local LC_ALL=C s=$1 out="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [-0-9A-Za-z_/.\\*]) out+=$c ;;
      *) printf -v c '%%%02x' "'$c"; out+=$c ;;
    esac
  done
  printf '%s' "$out"
}

# spawn <fd3-target> <command...>: a helper in a session of its own, marked,
# output to the log. Its pid is in $pending until it has shown it runs.
spawn() {
  local fd3=$1; shift
  VELQUIN_IN_SESSION=$mark setsid "$@" 3>"$fd3" </dev/null >>"$log" 2>&1 &
  pending=$!
  tell pending "$pending"
}

# ready <fifo> <what>: $line becomes the first line a helper writes to its
# fifo, its sign that it serves.
ready() {
  line=""
  read -r -t 60 line <"$1" || true
  [ -n "$line" ] || fail "$2 did not start"
  pending=""
  tell pending ''
}

# Throw-away folders go to TMPDIR, taken from the current folder when it is
# relative: HOME and the XDG folders must be absolute, and the command and
# the helpers may change folder.
if [ -n "${TMPDIR:-}" ] && [ "${TMPDIR#/}" = "$TMPDIR" ]; then
  export TMPDIR=$PWD/$TMPDIR
fi
tmp=${TMPDIR:-/tmp}

if [ -z "$display_only" ]; then
  if [ -n "${VELQUIN_SESSION_HOME:-}" ]; then
    case $VELQUIN_SESSION_HOME in
      /*) home=$VELQUIN_SESSION_HOME ;;
      *) home=$PWD/$VELQUIN_SESSION_HOME ;;
    esac
    mkdir -p -m 700 "$home" || fail "cannot make the home $home"
    home=$(cd "$home" && pwd)
    if [ -z "${VELQUIN_KEYRING_PASSWORD:-}" ] &&
      compgen -G "$home/.local/share/keyrings/*.keyring" >/dev/null; then
      say "$home keeps a keyring; give its password in VELQUIN_KEYRING_PASSWORD"
      exit 2
    fi
  else
    # Named before it exists, so that a stop at any moment removes it.
    home=$tmp/velquin-home-$mark
    throwaway=1
    tell remove "$home"
    mkdir -m 700 "$home" || { throwaway=""; fail "cannot make a home in $tmp"; }
  fi
  # The runtime folder is the session's own: a fresh home's .run, or in a
  # kept home a new folder beside whatever its owner keeps there.
  runtime=$home/.run
  [ -n "$throwaway" ] || runtime=$home/.run-XXXXXX
  # Sockets live there, and a socket's path has at most 107 bytes.
  if ((${#runtime} > 90)); then
    say "the home's path is too long for the session's sockets: $home"
    exit 2
  fi
  if [ -n "$throwaway" ]; then
    mkdir -m 700 "$runtime"
    run=$runtime
  else
    run=$(mktemp -d "$runtime") || fail "cannot make a runtime folder in $home"
    tell remove "$run"
  fi
  mkdir -p -m 700 "$home/.local/share/keyrings" "$home/.local/state" "$home/.config" \
    "$home/.cache"
  log=$home/session.log
  : >"$log"
  tell log "$log"
  if [ -n "$throwaway" ]; then
    say "private session in a throw-away home $home (removed at exit; helpers' log session.log)"
  else
    say "private session in $home (helpers' log session.log)"
  fi
  if [ -z "${VELQUIN_KEYRING_PASSWORD:-}" ]; then
    VELQUIN_KEYRING_PASSWORD=$(head -c 24 /dev/urandom | base64)
  fi
  had_login_keyring=""
  [ ! -e "$home/.local/share/keyrings/login.keyring" ] || had_login_keyring=1

  # A display of the caller's stays reachable under the new home.
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -n "${HOME:-}" ]; then
    export XAUTHORITY=$HOME/.Xauthority
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] &&
    [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY
  fi
  export HOME=$home VELQUIN_SESSION_HOME=$home VELQUIN_KEYRING_PASSWORD
  export XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
    XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state XDG_RUNTIME_DIR=$run
  DBUS_SESSION_BUS_ADDRESS=unix:path=$(dbus_escape "$run/bus")
  export DBUS_SESSION_BUS_ADDRESS
  unset XDG_DOWNLOAD_DIR GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_PID \
    DBUS_SESSION_BUS_WINDOWID AT_SPI_BUS_ADDRESS
else
  run=$tmp/velquin-display-$mark
  tell remove "$run"
  mkdir -m 700 "$run" || { run=""; fail "cannot make a folder in $tmp"; }
  log=$run/session.log
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  printf -v cookie '%08x' $SRANDOM $SRANDOM $SRANDOM $SRANDOM
  # The server takes every cookie of its file, whatever display it names.
  xauth -q -f "$run/Xauthority" add :0 . "$cookie" 2>/dev/null
  mkfifo "$run/display"
  spawn "$run/display" Xvfb -displayfd 3 -auth "$run/Xauthority" -nolisten tcp \
    -screen 0 1400x900x24
  xvfb=$pending
  tell display "$xvfb"
  ready "$run/display" "the virtual X server (Xvfb)"
  xauth -q -f "$run/Xauthority" add ":$line" . "$cookie"
  export DISPLAY=:$line XAUTHORITY=$run/Xauthority
fi

if [ -z "$display_only" ]; then
  # The bus gets this environment, so the services it starts get it too.
  mkfifo "$run/bus-address"
  spawn "$run/bus-address" dbus-daemon --session --nofork --nopidfile \
    --address="$DBUS_SESSION_BUS_ADDRESS" --print-address=3
  ready "$run/bus-address" "the session bus (dbus-daemon)"
  printf '%s' "$VELQUIN_KEYRING_PASSWORD" |
    VELQUIN_IN_SESSION=$mark setsid gnome-keyring-daemon --foreground --unlock \
      --components=secrets >>"$log" 2>&1 &
  keyring=$!
  gdbus wait --session --timeout 60 org.freedesktop.secrets >>"$log" 2>&1 &
  waiter=$!
  # Whichever ends first: the name is owned, or the daemon is gone.
  first=""
  if wait -n -p first "$waiter" "$keyring"; then status=0; else status=$?; fi
  if [ "${first:-}" != "$waiter" ] || [ "$status" != 0 ]; then
    kill "$waiter" 2>/dev/null || true
    fail "the Secret Service (gnome-keyring-daemon) did not start"
  fi
  if [ -n "$had_login_keyring" ] &&
    gdbus call --session --dest org.freedesktop.secrets \
      --object-path /org/freedesktop/secrets/collection/login \
      --method org.freedesktop.DBus.Properties.Get \
      org.freedesktop.Secret.Collection Locked 2>>"$log" | grep -q true; then
    say "the keyring in $home did not unlock with VELQUIN_KEYRING_PASSWORD (a wrong password?)"
    exit 2
  fi
fi

[ -e /dev/fd/0 ] || exec </dev/null
# The command in a session of its own, with the caller's standard input and
# the default reactions to Ctrl-C (a background job would ignore it) and to
# a closed pipe.
VELQUIN_IN_SESSION=$mark setsid env --default-signal=INT,QUIT,PIPE "$@" <&0 &
cmd_pid=$!
tell command "$cmd_pid"
[ -z "$announce" ] || say_pid "$1" "$cmd_pid"
while :; do
  first=""
  if wait -n -p first "$cmd_pid" $timer; then status=0; else status=$?; fi
  [ "${first:-}" != "$cmd_pid" ] || break
  if [ -n "${first:-}" ]; then
    kill -s KILL "$cmd_pid" 2>/dev/null || true  # the grace time is over
    timer=""
  elif [ -n "$stop_signal" ] && [ -z "$timer" ]; then
    sleep 10 &
    timer=$!
  fi
done
cmd_pid=""
tell command ''
exit "$status"
