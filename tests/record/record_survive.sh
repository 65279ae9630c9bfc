#!/usr/bin/env bash
# tavrec under tavguard on a 2 GB card, through what a driver's camera
# meets:
#  1. The card holds more foreign data than the free-space threshold
#     allows: no recording is deleted, recording waits with one line that
#     says why, and starts as soon as room is made. A shock while
#     recording waits leaves its photo under its final name (T_005.jpg:
#     nothing recorded after it), not its temporary one.
#  2. tavrec is killed (SIGKILL) in the middle of a segment; tavguard starts
#     it again, and the interrupted segment is on the card as a finished
#     file that ffmpeg decodes without an error, holding what was encoded
#     up to about a second before the kill (the encoder's frame count tells).
#  3. The card is pulled mid-recording and put back: recording resumes on
#     it within seconds, and the GPS trail goes on in the trail file of the
#     card mounted now (the file tavrec holds open is on that mount, and
#     the sentences after the swap are in it).
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
source "$(dirname "$0")/../support/record_kill_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -50; exit 1; }

# 1. Foreign data: 1100 MiB of a 2 GB card, two old recordings of 30 MiB.
prefill='
set -e
mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/
mkdir -p /mnt/mmc/VIDEO
head -c 1100M /dev/zero > /mnt/mmc/foreign.bin
for m in 00 03; do head -c 30M /dev/zero > /mnt/mmc/VIDEO/2000010100${m}00_179.MP4; done
umount /mnt/mmc/
exec /app/tavguard'
"$build/bin/boardsim" run --board-dir "$b" --card 2G -- /bin/sh -c "$prefill" > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "recording waits for room" || fail "no line saying why recording waits"
sleep 3
[ "$(count_out "recording waits for room")" -eq 1 ] || fail "the waiting line was printed more than once"
in_out "loop deletion:" && fail "recordings were deleted for room they cannot make"
in_out "CreateMp4File_ex" && fail "recording without room"
on_board test -f /mnt/mmc/VIDEO/20000101000000_179.MP4 || fail "an old recording was deleted"
photos() { on_board /bin/sh -c 'ls /mnt/mmc/PHOTO/' 2>/dev/null; }
wait_for "$up_limit" in_out "register g_bma250_fun_callbak" || fail "the accelerometer did not come up"
"$build/bin/boardctl" --board-dir "$b" accel -96 0 0 400
wait_for "$step_limit" eval 'photos | grep -qx "[0-9]\{14\}_005\.jpg"' \
  || fail "the shock's photo while recording waits has no final name: $(photos | tr '\n' ' ')"
! photos | grep -qx '[0-9]\{14\}' || fail "a photo keeps its temporary name: $(photos | tr '\n' ' ')"
on_board rm /mnt/mmc/foreign.bin
wait_segment_counts 1 "$step_limit" || fail "recording did not start once room was made"

# 2. SIGKILL in the middle of a segment.
first=$seg_first_hi
seg=$(last_segment)
wait_for 120 frames_past $(( first + 240 )) || fail "segment $seg does not go on"
last=$(venc_frames)
kill_tavrec
wait_for "$step_limit" in_out "$seg.mp4: recovered" || fail "the killed segment $seg was not recovered"
wait_for "$step_limit" segment_started 2 || fail "tavguard did not start recording again"
check_recovered "$seg" "$seg_first_lo" "$last" $(( 60 + seg_first_hi - seg_first_lo ))

# 3. The card pulled in the middle of a segment, and put back; RMC
# sentences before and after.
trail() { on_board python3 "$(dirname "$0")/trail_uart.py" "$@"; }
trail_has() { on_board /bin/sh -c "grep -l 'GNRMC,$1' /mnt/mmc/GPSTrail/gps_*.gp" >/dev/null 2>&1; }
trail send 101010 3
wait_for "$step_limit" trail_has 101010 || fail "the sentences before the swap are not in the trail"
[ "$(trail mount)" = same ] || fail "the trail file is not open on the card"
mid=$(venc_frames)
wait_for 120 frames_past $(( mid + 120 )) || fail "the recording does not go on"
"$build/bin/boardctl" --board-dir "$b" card remove
wait_for "$step_limit" in_out "...TF card removed..." || fail "the pulled card was not noticed"
sleep 2
n=$(count_out "CreateMp4File_ex /mnt/mmc/VIDEO/")
"$build/bin/boardctl" --board-dir "$b" card insert
wait_for "$step_limit" segment_started $(( n + 1 )) || fail "recording did not resume on the card put back"
new=$(sed -n 's/^CreateMp4File_ex \(\/mnt\/mmc\/VIDEO\/[0-9]*\.mp4\) len 180000$/\1/p' "$out" | tail -1)
wait_for "$step_limit" on_board test -s "$new" || fail "the resumed segment $new is not written"
trail send 202020 3
wait_for "$step_limit" trail_has 202020 || fail "the sentences after the swap are not in the card's trail file"
held=$(trail mount)
[ "$held" = same ] || fail "after the swap the trail file tavrec holds open is not on the mounted card ($held)"
echo "record survive: ok"
