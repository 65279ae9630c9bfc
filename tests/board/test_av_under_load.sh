#!/usr/bin/env bash
# Sound and picture stay together at any load: the board runs at --speed 4
# pinned to two cores beside a busy neighbour; the segment closed at the
# power cut has audio and video that end within 0.2 s of each other.
#   test_av_under_load.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -30; exit 1; }

taskset -c 0,1 sh -c 'while :; do :; done' &
busy=$!
trap 'kill $busy 2>/dev/null || true; cleanup' EXIT
taskset -c 0,1 "$build/bin/boardsim" run --board-dir "$b" --speed 4 -- /app/tavrec > "$out" 2>&1 &
board_pid=$!

wait_for 120 in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
recorded() { [ "$(on_board sh -c 'cat /mnt/mmc/VIDEO/*.mp4 2>/dev/null | wc -c')" -gt 8000000 ]; }
wait_for 300 recorded || fail "the segment does not grow"
"$build/bin/boardctl" --board-dir "$b" usb off
wait_for 120 in_out "[cdr_device_deinit" || fail "no shut-down"
kill "$board_pid"
wait "$board_pid" || true
board_pid=

last=$(ls "$b"/card/VIDEO/*.MP4 | sort | tail -1)
end() { ffprobe -v error -select_streams "$1" -show_entries stream=start_time,duration -of csv=p=0 "$last" |
        awk -F, '{printf "%.3f", $1 + $2}'; }
v=$(end v:0)
a=$(end a:0)
echo "$(basename "$last"): video ends at $v s, audio at $a s"
awk -v v="$v" -v a="$a" 'BEGIN { d = v - a; if (d < 0) d = -d; exit !(d <= 0.2) }' ||
    fail "audio and video end $v and $a"
