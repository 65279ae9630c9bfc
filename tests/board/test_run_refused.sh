#!/usr/bin/env bash
# scripts/run refused before its board boots: the board directory another
# board runs in (busydir), or a host port another program listens on
# (busyport, the RTSP port and the phone-app port in turn). Each time it
# says what to do (a whole command, with a directory and ports that are
# free), ends non-zero, prints no player line, and leaves the board
# directory's console log as it was; a busy directory is refused before the
# build (a cmake on PATH that must not run stands in for it). A port bound
# by a program that does not listen: refused in a fresh clone before the
# setup and the build, nothing written (fresh); and, when only boardsim
# finds it, the board directory the run made is taken away (late).
#   test_run_refused.sh BUILD_DIR SOURCE_DIR CASE
set -euo pipefail
build=$1
src=$2
case_=$3
source "$src/tests/support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- run:"; cat "$out"; exit 1; }
# A step that fails unasked says which.
fail_on_error
# A listener left behind would hold the test's output open.
listener=
trap '[ -z "$listener" ] || kill "$listener" 2>/dev/null || true; cleanup' EXIT

rtsp_port=$(free_port)
app_port=$(free_port)
export RUN_BUILD=no RUN_BOARD_DIR="$b" RUN_BUILD_DIR="$build" RUN_RTSP_PORT="$rtsp_port" RUN_APP_PORT="$app_port"
mkdir -p "$b"
echo "the other board's boot lines" > "$b/console.log"

# Runs scripts/run, which must be refused with a line holding $1.
refused() {
    local st=0
    timeout -k 10 "$step_limit" "$src/scripts/run" > "$out" 2>&1 || st=$?
    [ "$st" != 0 ] || fail "scripts/run was not refused"
    [ "$st" != 124 ] || fail "scripts/run did not end"
    grep -qF -- "$1" "$out" || fail "no line saying what to do ($1)"
    ! grep -q "ffplay" "$out" || fail "a player line for a board that did not start"
    [ "$(cat "$b/console.log")" = "the other board's boot lines" ] || fail "the console log was changed: $(cat "$b/console.log")"
}

case "$case_" in
busydir)
    "$build/bin/boardsim" run --board-dir "$b" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.1; done' > "$tmp/other" 2>&1 &
    board_pid=$!
    wait_for "$up_limit" test -e "$b/init.pid" || fail "the other board did not come up: $(cat "$tmp/other")"
    mkdir "$tmp/fakebin"
    printf '#!/bin/sh\ntouch %s/built\nexit 1\n' "$tmp" > "$tmp/fakebin/cmake"
    chmod +x "$tmp/fakebin/cmake"
    PATH="$tmp/fakebin:$PATH" RUN_BUILD=yes refused "give this one another directory and ports, e.g. RUN_BOARD_DIR="
    [ ! -e "$tmp/built" ] || fail "the build ran before the refusal"
    grep -qF "another board runs in $b" "$out" || fail "the busy directory not named"
    kill -0 "$board_pid" || fail "the other board has gone: $(cat "$tmp/other")"
    # The board may end (and take the exec's command with it) before the
    # exec returns: what counts is that it ends, and well.
    "$build/bin/boardsim" exec --board-dir "$b" -- touch /tmp/stop || true
    wait_for "$step_limit" eval '! kill -0 "$board_pid" 2>/dev/null' || fail "the other board did not end: $(cat "$tmp/other")"
    st=0
    wait "$board_pid" || st=$?
    board_pid=
    [ "$st" = 0 ] || fail "the other board ended with status $st: $(cat "$tmp/other")"
    ;;
busyport)
    # The listener takes a free port itself and prints it once it listens,
    # into a file of its own: a port picked beforehand can be taken by a
    # test running beside this one, and a file shared by the two rounds
    # still shows the first round's line until the second listener starts.
    for var in RUN_RTSP_PORT RUN_APP_PORT; do
        python3 -c 'import socket,time
s=socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); print(s.getsockname()[1], flush=True); time.sleep(3600)' > "$tmp/listener.$var" &
        listener=$!
        wait_for "$step_limit" grep -q . "$tmp/listener.$var" || fail "no listener for $var"
        port=$(cat "$tmp/listener.$var")
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "nothing listens on $port"
        export "$var=$port"
        refused "host port $port ($var"
        way=$(grep -o "choose another, e.g. .*" "$out")
        [[ $way == *" $var="[0-9]* && $way != *" $var=$port "* && $way == *"RUN_BOARD_DIR="* ]] || fail "$var not changed in the way out: $way"
        kill "$listener"; wait "$listener" || true
        listener=
        [ ! -e "$b/init.pid" ] || fail "a board ran"
    done
    ;;
fresh|late)
    # A program holds the RTSP port bound without listening: no list of
    # listeners shows it, yet boardsim cannot listen there.
    python3 -c 'import socket,time
s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1], flush=True); time.sleep(3600)' > "$tmp/holder" &
    listener=$!
    wait_for "$step_limit" grep -q . "$tmp/holder" || fail "no holder of a port"
    port=$(cat "$tmp/holder")
    mkdir "$tmp/fakebin"
    printf '#!/bin/sh\ntouch %s/built\nexit 1\n' "$tmp" > "$tmp/fakebin/cmake"
    chmod +x "$tmp/fakebin/cmake"
    ;;&
fresh)
    # A fresh clone as a new user has it (this checkout's scripts/run):
    # nothing built, no board directory, the default settings. The port is
    # refused before the setup and the build, and nothing is written.
    git clone -q "$src" "$tmp/clone"
    cp "$src/scripts/run" "$tmp/clone/scripts/run"
    printf '#!/bin/sh\ntouch %s/setup_ran\nexit 1\n' "$tmp" > "$tmp/clone/scripts/setup"
    before=$(git -C "$tmp/clone" status --porcelain --ignored)
    start=$SECONDS
    st=0
    (cd "$tmp/clone" && PATH="$tmp/fakebin:$PATH" timeout -k 10 "$step_limit" env -u RUN_BUILD -u RUN_BOARD_DIR \
        -u RUN_BUILD_DIR RUN_RTSP_PORT="$port" scripts/run) > "$out" 2>&1 || st=$?
    took=$((SECONDS - start))
    [ "$st" != 0 ] || fail "scripts/run was not refused"
    [ "$st" != 124 ] || fail "scripts/run did not end"
    grep -qF "host port $port (RUN_RTSP_PORT" "$out" || fail "the held port not named"
    [ ! -e "$tmp/setup_ran" ] || fail "the setup ran before the refusal"
    [ ! -e "$tmp/built" ] || fail "the build ran before the refusal"
    ! grep -q "booting the board" "$out" || fail "a board was booted"
    [ ! -e "$tmp/clone/board" ] || fail "a board directory was left: $(ls -A "$tmp/clone/board")"
    [ "$(git -C "$tmp/clone" status --porcelain --ignored)" = "$before" ] || fail "the clone was written: $(git -C "$tmp/clone" status --porcelain --ignored)"
    echo "refused in $took s"
    ;;
late)
    # The same port found only by boardsim (the checks before it see
    # nothing: no perl, an empty ss), with a board directory that this
    # run makes: it is taken away again.
    printf '#!/bin/sh\nexit 2\n' > "$tmp/fakebin/perl"
    printf '#!/bin/sh\nexit 0\n' > "$tmp/fakebin/ss"
    chmod +x "$tmp/fakebin/perl" "$tmp/fakebin/ss"
    st=0
    PATH="$tmp/fakebin:$PATH" RUN_BOARD_DIR="$tmp/board3" RUN_RTSP_PORT="$port" \
        timeout -k 10 "$step_limit" "$src/scripts/run" > "$out" 2>&1 || st=$?
    [ "$st" != 0 ] || fail "scripts/run was not refused"
    [ "$st" != 124 ] || fail "scripts/run did not end"
    grep -qF "host port $port (RUN_RTSP_PORT" "$out" || fail "the held port not named"
    [ ! -e "$tmp/board3" ] || fail "the board directory was left: $(ls -A "$tmp/board3")"
    [ "$(cat "$b/console.log")" = "the other board's boot lines" ] || fail "another board's directory was changed"
    ;;
*)
    echo "unknown case $case_"; exit 2 ;;
esac
echo "ok ($case_)"
