#!/usr/bin/env bash
# scripts/run refused before its board boots: the board directory another
# board runs in (busydir), or a host port another program listens on
# (busyport, the RTSP port and the phone-app port in turn). Each time it
# says what to do (a whole command, with a directory and ports that are
# free), ends non-zero, prints no player line, and leaves the board
# directory's console log as it was; a busy directory is refused before the
# build (a cmake on PATH that must not run stands in for it).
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
*)
    echo "unknown case $case_"; exit 2 ;;
esac
echo "ok ($case_)"
