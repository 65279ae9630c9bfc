#!/usr/bin/env bash
# What a user does next with scripts/run, each case a camera that starts:
#  killed  scripts/run killed (kill -9), a new scripts/run at once: it says
#          it waits for the old board, which shuts down by itself, and
#          starts once that board has ended.
#  advice  a directory another board runs in, on the host ports asked
#          for: the refusal's advice, run as printed, starts a second
#          camera on the first try.
#  stderr  `scripts/run | tee`, Ctrl-C to the whole foreground group (the
#          tee ends too): the script's lines about stopping reach its
#          standard error.
# In every case the script's check that RTSP answers leaves no read error
# in the recorder's output.
#   test_run_next.sh BUILD_DIR SOURCE_DIR CASE
set -euo pipefail
build=$1
src=$2
case_=$3
source "$src/tests/support/board_test_lib.sh"
fail() {
    echo "FAIL: $*"
    # A shut-down that did not finish lists the board's threads last.
    for f in "$tmp"/run.*; do
        [ -e "$f" ] && { echo "--- $(basename "$f"):"; grep -av "still running:" "$f" | tail -30; grep -a "still running:" "$f" || true; }
    done
    exit 1
}
fail_on_error
# Scripts started here, each in a process group of its own, ended with the
# test; a group is forgotten once its script has ended (its number may then
# be another's).
groups=()
end_groups() { for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null || true; done; }
forget() { local i; for i in "${!groups[@]}"; do [ "${groups[$i]}" != "$1" ] || unset 'groups[i]'; done; }
trap 'end_groups; cleanup' EXIT

rtsp_port=$(free_port)
app_port=$(free_port)
export RUN_BUILD=no RUN_BOARD_DIR="$b" RUN_BUILD_DIR="$build" RUN_RTSP_PORT="$rtsp_port" RUN_APP_PORT="$app_port"
player="run: live picture: ffplay"

# start NAME [ENV=VALUE...]: scripts/run in a process group of its own (as
# a terminal starts it), its output in $tmp/run.NAME; pid in $run_pid.
start() {
    local name=$1; shift
    set -m
    env "$@" "$src/scripts/run" > "$tmp/run.$name" 2>&1 &
    run_pid=$!
    set +m
    groups+=("$run_pid")
}
has() { grep -qF -- "$2" "$tmp/run.$1" 2>/dev/null; }
# Ctrl-C to a script's group; it ends once its board has.
stop() {   # NAME PID
    kill -INT -- "-$2"
    wait_for "$up_limit" eval "! kill -0 $2 2>/dev/null" || fail "$1 did not end"
    wait "$2" 2>/dev/null || true
    forget "$2"
}
# The server's output holds no read error from the script's check.
quiet_check() {   # BOARD_DIR
    ! grep -E "tcp read [0-9]+ error|^read error" "$1/console.log" || fail "the RTSP check made the server complain"
}

case "$case_" in
killed)
    start first
    first=$run_pid
    wait_for "$up_limit" has first "$player" || fail "the first camera did not start"
    read -r old_boardsim _ < "$b/.owner"
    # The old recorder is held until the new run has looked: a quick
    # shut-down could otherwise end the old board before a slow new run
    # looks, and leave it nothing to wait for.
    on_board pkill -STOP -x tavrec || fail "the old recorder could not be held"
    kill -9 "$first"
    wait "$first" 2>/dev/null || true
    forget "$first"
    start second
    second=$run_pid
    wait_for "$step_limit" has second "shutting down" || fail "the new run does not say it waits"
    on_board pkill -CONT -x tavrec || fail "the old recorder could not be let go"
    wait_for "$up_limit" has second "$player" || fail "the new run did not start"
    ! running "$old_boardsim" || fail "the new board is up while the old one ($old_boardsim) runs"
    ! has second "another board runs in" || fail "the new run was refused"
    awk '/shutting down/ {w=NR} /boardsim: board up/ {u=NR} END {exit !(w && u && w < u)}' "$tmp/run.second" ||
        fail "the wait was not said before the board came up"
    quiet_check "$b"
    stop second "$second"
    ;;
advice)
    # The other board holds the directory and the ports asked for.
    "$build/bin/boardsim" run --board-dir "$b" --forward "$rtsp_port:554" --forward "$app_port:12330" \
        -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.1; done' > "$tmp/run.other" 2>&1 &
    board_pid=$!
    wait_for "$up_limit" grep -q "board up" "$tmp/run.other" || fail "the other board did not come up"
    st=0
    "$src/scripts/run" > "$tmp/run.refused" 2>&1 || st=$?
    [ "$st" != 0 ] || fail "scripts/run was not refused"
    cmd=$(sed -n 's/.*another directory and ports, e\.g\. //p' "$tmp/run.refused")
    [ -n "$cmd" ] || fail "no advice"
    # As printed, from the checkout.
    set -m
    (cd "$src" && eval "$cmd") > "$tmp/run.second" 2>&1 &
    second=$!
    set +m
    groups+=("$second")
    wait_for "$up_limit" has second "$player" || fail "the advice ($cmd) did not start a camera"
    second_dir=$(sed -n 's/.*board directory \(.*\))$/\1/p' "$tmp/run.second" | head -1)
    [ -n "$second_dir" ] && [ "$second_dir" != "$b" ] || fail "the second camera's directory: $second_dir"
    quiet_check "$second_dir"
    stop second "$second"
    "$build/bin/boardsim" exec --board-dir "$b" -- touch /tmp/stop || true
    ;;
stderr)
    set -m
    bash -c 'echo $$ > "$1"; exec "$2"' - "$tmp/script.pid" "$src/scripts/run" 2> "$tmp/run.stderr" |
        tee "$tmp/run.tee" > /dev/null &
    tee_pid=$!
    set +m
    group=$(ps -o pgid= -p "$tee_pid" | tr -d ' ')
    groups+=("$group")
    wait_for "$up_limit" has tee "$player" || fail "the camera did not start"
    script_pid=$(cat "$tmp/script.pid")
    kill -INT -- "-$group"
    wait_for "$up_limit" eval "! kill -0 $script_pid 2>/dev/null" || fail "scripts/run did not end"
    wait "$tee_pid" 2>/dev/null || true
    forget "$group"
    for line in "run: Ctrl-C: ignition off" "run: the recorder has shut down" "run: the board has ended"; do
        has stderr "$line" || fail "not on standard error: $line"
    done
    quiet_check "$b"
    ;;
*)
    echo "unknown case $case_"; exit 2 ;;
esac
echo "ok ($case_)"
