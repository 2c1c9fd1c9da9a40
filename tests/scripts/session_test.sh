#!/usr/bin/env bash
# session_test.sh <case>: scripts/desktop-session.sh with small stand-in
# commands, from a caller's environment whose HOME and XDG folders must stay
# untouched. After every run no process of the session and no throw-away
# home may remain.
. "$(dirname "$0")/lib.sh"
session=$scripts/desktop-session.sh
out=$work/out
err=$work/err

# in_session [VAR=value...] <command...>: one session run from the caller's
# environment; its output in $out and $err, its exit status in $status.
in_session() {
  local vars=()
  while [[ $1 == *=* ]]; do vars+=("$1"); shift; done
  status=0
  "${as_caller[@]}" "${vars[@]}" "$session" "$@" >"$out" 2>"$err" || status=$?
  expect_nothing_left
}

expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, expected $1; standard error:"$'\n'"$(cat "$err")"
}

case $1 in
  pass-through)
    # Standard input and the exit status are the command's, and a normal
    # start and stop prints the command's lines and the session's own only,
    # even with a service started on demand (the notification server).
    printf 'line one\nline two\n' >"$work/in"
    in_session sh -c '
      cat
      gdbus call --session --dest org.freedesktop.Notifications \
        --object-path /org/freedesktop/Notifications \
        --method org.freedesktop.Notifications.GetServerInformation >/dev/null || exit 9
      echo "to stderr" >&2
      exit 7' <"$work/in"
    expect_status 7
    [ "$(cat "$out")" = $'line one\nline two' ] || fail "standard output: $(cat "$out")"
    others=$(grep -v -e '^desktop-session: ' -e '^to stderr$' "$err" || true)
    [ -z "$others" ] || fail "lines not of the command's nor the session's:"$'\n'"$others"
    ;;

  private-folders)
    # HOME and every XDG folder point into the session's home, for the
    # command and for a service the bus starts on demand; nothing lands in
    # the caller's folders (the keyring would go to the caller's data
    # folder if its XDG_DATA_HOME leaked in).
    in_session sh -c '
      services=$XDG_RUNTIME_DIR/dbus-1/services
      dump=$XDG_RUNTIME_DIR/activated.env
      mkdir -p "$services"
      printf "%s\n" "[D-BUS Service]" "Name=org.velquin.test.Env" \
        "Exec=/bin/sh -c '\''env >$dump.part && mv $dump.part $dump'\''" \
        >"$services/org.velquin.test.Env.service"
      gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.ReloadConfig >/dev/null
      # The service never answers: its environment is all it gives.
      gdbus call --session --dest org.velquin.test.Env --object-path / \
        --method org.velquin.test.Env.Nothing >/dev/null 2>&1 &
      for i in $(seq 1200); do [ -e "$dump" ] && break; sleep 0.1; done
      kill $!
      env | sed "s/^/command /"
      sed "s/^/service /" "$dump"'
    expect_status 0
    home=$(sed -n 's/^command HOME=//p' "$out")
    [[ $home == "$work/tmp/velquin-home-"* ]] || fail "the command's HOME is $home"
    for who in command service; do
      for var in HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME \
        XDG_RUNTIME_DIR; do
        value=$(sed -n "s/^$who $var=//p" "$out")
        [[ $value == "$home" || $value == "$home"/* ]] ||
          fail "the $who's $var is '$value', outside the session's home $home"
      done
      ! grep -q "^$who XDG_DOWNLOAD_DIR=" "$out" || fail "the caller's XDG_DOWNLOAD_DIR reached the $who"
    done
    ;;

  keyring-password)
    # A kept home's keyring opens with its password only; a wrong one or
    # none is said at start, and the command does not run.
    kept=$work/kept
    in_session VELQUIN_SESSION_HOME="$kept" VELQUIN_KEYRING_PASSWORD=first true
    expect_status 0
    [ -f "$kept/.local/share/keyrings/login.keyring" ] || fail "no keyring kept in $kept"
    while read -r password expected message; do
      vars=(VELQUIN_SESSION_HOME="$kept")
      [ "$password" = - ] || vars+=(VELQUIN_KEYRING_PASSWORD="$password")
      in_session "${vars[@]}" sh -c 'echo ran'
      expect_status "$expected"
      if [ "$expected" = 0 ]; then
        grep -qx ran "$out" || fail "the command did not run with the right password"
      else
        ! grep -q ran "$out" || fail "the command ran with password '$password'"
        grep -q "$message" "$err" || fail "no '$message' with password '$password':"$'\n'"$(cat "$err")"
      fi
    done <<'CASES'
first 0 -
second 2 did not unlock with VELQUIN_KEYRING_PASSWORD
- 2 give its password in VELQUIN_KEYRING_PASSWORD
CASES
    ;;

  relative-home)
    # A relative home is taken from the current folder, for the command
    # and for the keyring kept there (a name with a space and a comma,
    # which a bus address has to escape).
    mkdir -p "$work/cwd"
    cd "$work/cwd"
    in_session VELQUIN_SESSION_HOME="kept/my home,1" VELQUIN_KEYRING_PASSWORD=pw \
      sh -c 'printf "%s\n" "$HOME" "$VELQUIN_SESSION_HOME"'
    expect_status 0
    abs="$work/cwd/kept/my home,1"
    [ "$(cat "$out")" = "$abs"$'\n'"$abs" ] || fail "HOME and VELQUIN_SESSION_HOME: $(cat "$out")"
    [ -f "$abs/.local/share/keyrings/login.keyring" ] || fail "no keyring in the home"
    cd /
    in_session VELQUIN_SESSION_HOME="$abs" VELQUIN_KEYRING_PASSWORD=pw true
    expect_status 0
    ;;

  kept-home)
    # A kept home is its owner's: what it holds stays byte for byte, a
    # folder named .run included; the session's runtime folder is one of its
    # own, gone at the end.
    kept=$work/kept
    mkdir -p "$kept/.run/deeper" "$kept/.config" "$kept/.cache"
    head -c 4096 /dev/urandom >"$kept/.run/precious"
    echo "the owner's" >"$kept/.run/deeper/note"
    ln -s precious "$kept/.run/link"
    echo "the owner's" >"$kept/notes.txt"
    echo "the owner's" >"$kept/.config/mine.conf"
    echo "the owner's" >"$kept/.cache/mine"
    (cd "$kept" && find . -type f -exec sha256sum {} +) >"$work/sums"
    in_session VELQUIN_SESSION_HOME="$kept" VELQUIN_KEYRING_PASSWORD=pw \
      sh -c 'printf "%s\n" "$XDG_RUNTIME_DIR"; [ -S "$XDG_RUNTIME_DIR/bus" ] || exit 9'
    expect_status 0
    (cd "$kept" && sha256sum --quiet -c "$work/sums") || fail "the kept home's files changed"
    [ "$(readlink "$kept/.run/link")" = precious ] || fail "the kept home's link changed"
    runtime=$(cat "$out")
    [[ $runtime == "$kept"/?* && $runtime != "$kept/.run" ]] ||
      fail "the runtime folder is $runtime"
    [ ! -e "$runtime" ] || fail "the session's runtime folder $runtime remains"
    # The script's own cleanup ran: its watcher had nothing to do.
    ! grep -q 'without its cleanup' "$kept/session.log" ||
      fail "the watcher ended a session its script had ended"
    ;;

  relative-tmpdir)
    # A relative TMPDIR is taken from the current folder: the throw-away
    # folders and every path the command gets are absolute, and still hold
    # once it changes folder; nothing remains in TMPDIR.
    mkdir -p "$work/cwd/tmp"
    cd "$work/cwd"
    while read -r option folder vars; do
      extra=()
      [ "$option" = - ] || extra=(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$option")
      in_session TMPDIR=tmp "${extra[@]}" sh -c 'cd / && xdotool getdisplaygeometry && env'
      expect_status 0
      grep -qx '1400 900' "$out" || fail "no display after a change of folder ($option)"
      grep -qx "TMPDIR=$work/cwd/tmp" "$out" || fail "TMPDIR is not absolute ($option)"
      for var in $vars; do
        value=$(sed -n "s/^$var=//p" "$out")
        [[ $value == "$work/cwd/tmp/$folder-"* ]] ||
          fail "$var is '$value', not in $work/cwd/tmp/$folder-* ($option)"
      done
      left=$(ls -A "$work/cwd/tmp")
      [ -z "$left" ] || fail "left in TMPDIR ($option): $left"
    done <<'CASES'
- velquin-home HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR XAUTHORITY
--display-only velquin-display XAUTHORITY
CASES
    ;;

  killed)
    # SIGKILL of the script, which it cannot trap, still ends the session
    # whole and removes its folders, the throw-away home or a kept home's
    # runtime folder; a reader of its output sees the end.
    kept=$work/kept
    for home in throw-away kept; do
      vars=()
      [ "$home" = throw-away ] || vars=(VELQUIN_SESSION_HOME="$kept" VELQUIN_KEYRING_PASSWORD=pw)
      rm -f "$work/started" "$work/output"
      mkfifo "$work/output"
      { cat; echo '<end>'; } <"$work/output" >"$out" &
      "${as_caller[@]}" "${vars[@]}" "$session" sh -c '
        printf "%s\n" "$XDG_RUNTIME_DIR" >"$0.part" && mv "$0.part" "$0"
        exec sleep 1000' "$work/started" >"$work/output" 2>&1 &
      script=$!
      wait_until "the command ($home)" test -s "$work/started"
      runtime=$(cat "$work/started")
      kill -s KILL "$script"
      wait "$script" 2>/dev/null || true
      wait_until "the session's end ($home)" none_tagged
      wait_until "the end of the output ($home)" grep -qx '<end>' "$out"
      expect_nothing_left
      [ ! -e "$runtime" ] || fail "the runtime folder $runtime remains ($home)"
    done
    [ -f "$kept/.local/share/keyrings/login.keyring" ] || fail "the kept home lost its keyring"
    ;;

  repeated)
    # Short commands one after the other: each session ends whole (the
    # keyring daemon included) before the script returns.
    for command in true false true; do
      in_session "$command"
    done
    ;;

  display-only)
    # With a session bus of the caller's but no display: only a virtual X
    # server, the caller's bus and folders kept, the server gone at the end.
    in_session DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus --display-only sh -c '
      xdotool getdisplaygeometry
      printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS" "$HOME"'
    expect_status 0
    [ "$(cat "$out")" = $'1400 900\nunix:path=/nonexistent/bus\n'"$caller/home" ] ||
      fail "inside: $(cat "$out")"
    ;;

  inside-session)
    # Called inside a private session, it runs the command as it is.
    in_session VELQUIN_IN_SESSION=outer DBUS_SESSION_BUS_ADDRESS=unix:path=/outer/bus \
      sh -c 'printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS" "$HOME"; exit 3'
    expect_status 3
    [ "$(cat "$out")" = $'unix:path=/outer/bus\n'"$caller/home" ] || fail "inside: $(cat "$out")"
    ;;

  *) fail "unknown case $1" ;;
esac
