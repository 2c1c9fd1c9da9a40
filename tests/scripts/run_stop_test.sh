#!/usr/bin/env bash
# run_stop_test.sh <app> <way>: starts the built app with scripts/run.sh in
# a private session, stops it one way, and checks that the app, every
# helper of the session and the throw-away home are gone, that nothing was
# written outside that home, and that a normal start and stop printed
# nothing of the helpers'.
#   int, term, hup   that signal to the script
#   app-term         SIGTERM to the app (as the tray's quit, the app ends)
#   terminal-ctrl-c  Ctrl-C typed in the terminal the script runs in
#   terminal-close   that terminal closed under it
#   kill             SIGKILL to the script, which it cannot trap
. "$(dirname "$0")/lib.sh"
app=$1 way=$2
out=$work/out
case $way in
  terminal-*)
    # A terminal of its own: the script's session leader runs in a pty whose
    # keyboard is the fifo.
    mkfifo "$work/keys"
    "${as_caller[@]}" VELQUIN_RUN_PROGRAM="$app" \
      script -qfec "exec '$scripts/run.sh'" /dev/null <"$work/keys" >"$out" 2>&1 &
    runner=$!
    exec 7>"$work/keys"
    ;;
  *)
    "${as_caller[@]}" VELQUIN_RUN_PROGRAM="$app" "$scripts/run.sh" </dev/null >"$out" 2>&1 &
    runner=$!
    ;;
esac

wait_until "the start line" grep -q ' runs as pid [0-9]*;' "$out"
app_pid=$(sed -n 's/.* runs as pid \([0-9]*\);.*/\1/p' "$out")
home=$(sed -n 's/.*throw-away home \([^ ]*\) .*/\1/p' "$out")
[ -d "$home" ] || fail "no throw-away home named: $home"
grep -zqxF "HOME=$home" "/proc/$app_pid/environ" ||
  fail "the announced pid $app_pid is not the app in $home"
# Fully up: the web view has its own processes by then.
wait_until "the app's web process" has_tagged_program WebKitWebProces

case $way in
  int | term | hup) kill -s "${way^^}" "$runner" ;;
  app-term) kill -s TERM "$app_pid" ;;
  terminal-ctrl-c) printf '\003' >&7 ;;
  terminal-close | kill) kill -s KILL "$runner" ;;
esac

if [ "$way" = terminal-close ] || [ "$way" = kill ]; then
  # Nobody waits for the session's end now: the script ends once it has
  # cleaned up, or, killed, leaves that to its watcher.
  wait "$runner" 2>/dev/null || true
  wait_until "the session's end" none_tagged
else
  status=0
  wait "$runner" || status=$?
  # The script returns only once the session is gone.
  case $way in
    int) expected=130 ;;
    term) expected=143 ;;
    hup) expected=129 ;;
    *) expected=$status ;;
  esac
  [ "$status" = "$expected" ] || fail "exit status $status, expected $expected"
fi
expect_nothing_left
[ ! -e "$home" ] || fail "the home $home remains"

# The helpers' chatter goes to their log, not to the terminal.
noise=$(grep -E 'XIO|dbus-daemon|Activat|Failed to launch bus|Cannot connect to DBus|_XSERVTrans|at-spi|gnome-keyring' "$out" || true)
[ -z "$noise" ] || fail "helpers' lines in the output:"$'\n'"$noise"
