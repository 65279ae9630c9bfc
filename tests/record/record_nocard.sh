#!/usr/bin/env bash
# tavrec without a usable card:
#  - no card: it starts and runs without recording, says "no sd...." once
#    and looks for a card once a second; a card inserted later is mounted
#    and recorded on within seconds;
#  - a card without partition: "...load TF card failed..." once, no
#    recording and no busy loop of card passes; the recorder runs on.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -30; exit 1; }
started() { in_out "register g_stop_check_fun_callbak"; }
stop_board() { kill "$board_pid"; wait "$board_pid" || true; board_pid=; }

# No card.
"$build/bin/boardsim" run --board-dir "$b" --no-card -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" started || fail "tavrec did not start without a card"
# "no sd...." once, for the card going missing, not for each of the
# looks that follow every second (the card inserted below is found by one).
wait_for "$step_limit" in_out "no sd...." || fail "no 'no sd....'"
sleep 3
[ "$(count_out "no sd....")" -eq 1 ] || fail "'no sd....' $(count_out "no sd....") times, not once"
in_out "CreateMp4File_ex" && fail "recording without a card"
on_board test ! -e /mnt/mmc/VIDEO || fail "VIDEO exists without a card"
kill -0 "$board_pid" || fail "tavrec ended without a card"

"$build/bin/boardctl" --board-dir "$b" card insert
wait_for "$step_limit" in_out "...load TF card success..." || fail "inserted card not mounted"
wait_for "$step_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no recording on the inserted card"
seg=$(sed -n 's/^CreateMp4File_ex \(\/mnt\/mmc\/VIDEO\/[0-9]*\.mp4\) len 180000$/\1/p' "$out" | head -1)
wait_for "$step_limit" on_board test -s "$seg" || fail "segment $seg not written"
stop_board

# A card without partition.
: > "$out"
rm -rf "$b"
"$build/bin/boardsim" run --board-dir "$b" -- /bin/sh -c 'rm -f /dev/mmcblk0p1; exec /app/tavrec' > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" started || fail "tavrec did not start with a card without partition"
wait_for "$step_limit" in_out "...load TF card failed..." || fail "no 'load TF card failed'"
sleep 3
[ "$(count_out "...load TF card failed...")" -eq 1 ] || fail "'load TF card failed' not once"
in_out "no sd...." && fail "a card without partition taken for no card"
in_out "CreateMp4File_ex" && fail "recording on a card without partition"
kill -0 "$board_pid" || fail "tavrec ended"
stop_board
echo "record without card: ok"
