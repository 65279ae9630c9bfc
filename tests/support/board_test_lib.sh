# Shared by the shell tests that run tavrec on a board (sourced, not run).
# The sourcing script sets `build` (the build directory) first and gets:
# tmp (a directory removed on exit, with the board still running, if any,
# ended first), b (the board directory), out (where it sends the board's
# output), board_pid (set by the script to the running board), the wait
# limits and the helpers below. Each script keeps its own fail(), which says what to show;
# fail_on_error makes a step that fails unasked (set -e) call it too.

tmp=$(mktemp -d)
b=$tmp/b
out=$tmp/out
board_pid=
cleanup() {
  if [ -n "$board_pid" ] && kill -0 "$board_pid" 2>/dev/null; then kill "$board_pid"; wait "$board_pid" || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Limits in seconds for tavrec's bring-up (or a reboot's shut-down) and for
# one of its steps: a checked build on two busy cores takes about a minute
# where the normal build takes seconds.
up_limit=300
step_limit=120

# wait_for SECONDS COMMAND...: polls the command every 100 ms until it
# holds or the seconds (of the clock, however slow each poll) have passed.
wait_for() {
  local end=$(( SECONDS + $1 )); shift
  while [ "$SECONDS" -lt "$end" ]; do "$@" && return 0; sleep 0.1; done
  "$@"
}
in_out() { grep -qF -- "$1" "$out"; }
count_out() { grep -cF -- "$1" "$out" || true; }
on_board() { "$build/bin/boardsim" exec --board-dir "$b" -- "$@"; }
# A step that fails unasked ends the test through the script's fail(),
# naming the line and the command, instead of in silence.
fail_on_error() { trap 'fail "line $LINENO: $BASH_COMMAND ended with status $?"' ERR; }
# Whether a process still runs: one that has ended but that its parent
# has not reaped yet (a zombie; the machine's init reaps an orphan when it
# gets to it) has ended.
running() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || true
  [ -n "$state" ] && [ "$state" != Z ]
}
# A host loopback port that nothing listens on now.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
