#!/usr/bin/env bash
# The card on the host while the camera runs, and a board that is killed:
#  1. tavrec records under tavguard; each finished segment can be read in
#     the board directory's card while the next one is being recorded.
#  2. boardsim itself is killed (SIGKILL) in the middle of a segment: every
#     file that was on the card is in the board directory, the running
#     segment and its side index at least as long as they were just before.
#  3. A board started again on that directory recovers the interrupted
#     segment at mount into a finished file that ffmpeg decodes without an
#     error, holding what was encoded up to about a second before the kill,
#     and indexes it: the phone app gets a clip cut from it, whose first
#     picture is one of the recovered file's.
# The sensor runs at four times real time to reach a second segment soon
# (a second of the kill's time is then up to 120 frames); on a busy machine
# the board's clock slows down to what the encoders keep up with, and the
# waits below are long enough for that.
set -euo pipefail
build=$1
clip_ask=$2
source "$(dirname "$0")/../support/board_test_lib.sh"
source "$(dirname "$0")/../support/record_kill_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -50; exit 1; }
card=$b/card/VIDEO

# 1. A finished segment on the host while the next is recorded.
"$build/bin/boardsim" run --board-dir "$b" --card 2G --speed 4 -- /app/tavguard > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" segment_started 1 || fail "recording did not start"
if in_out "it is kept in memory"; then
  echo "SKIP: this board keeps its card in memory (no FUSE here)"; exit 77
fi
first_seg=$(last_segment)
wait_segment_counts 2 600 || fail "no second segment"
seg=$(last_segment)
first=$seg_first_hi
wait_for "$step_limit" eval 'ls "$card" | grep -q "^${first_seg}_[0-9]*\.MP4\$"' || fail "the finished $first_seg is not on the host"
finished=$(ls "$card" | grep "^${first_seg}_[0-9]*\.MP4\$")
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$card/$finished") || fail "the host cannot read $finished while the camera runs"
[ "$frames" -gt 1000 ] || fail "$finished holds $frames frames on the host"

# 2. SIGKILL of the board in the middle of the second segment.
wait_for 300 frames_past $(( first + 300 )) || fail "the second segment does not go on"
wait_for "$step_limit" test -s "$card/$seg.mp4_idx" || fail "the side index of $seg is not on the host"
before=$(on_board /bin/sh -c 'cd /mnt/mmc && find . -type f -printf "%P %s\n"')
last=$(venc_frames)
kill -9 "$board_pid"
wait "$board_pid" || true
board_pid=
while read -r path size; do
  [ -f "$b/card/$path" ] || fail "$path was on the card and is not in the board directory"
  now=$(stat -c %s "$b/card/$path")
  [ "$now" -ge "$size" ] || fail "$path had $size bytes on the card, $now in the board directory"
done <<< "$before"
grep -q "^VIDEO/$seg.mp4 " <<< "$before" && grep -q "^VIDEO/$seg.mp4_idx " <<< "$before" \
  || fail "the running segment was not on the card: $before"

# 3. The next board recovers it. The first segment goes first: at four
# times real time its name and length cover the second one's time too, so
# only the recovered recording can answer the clip asked for below.
rm -f "$card/$finished" "$card/${finished%.MP4}.jpg"
: > "$out"
"$build/bin/boardsim" run --board-dir "$b" --card 2G -- /app/tavguard > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "$seg.mp4: recovered" || fail "the interrupted segment $seg was not recovered"
check_recovered "$seg" "$seg_first_lo" "$last" $(( 150 + seg_first_hi - seg_first_lo ))
# A clip's window begins 6 s before the time asked for: [seg + 1, seg + 4).
wait_for "$up_limit" in_out "mp4dirdemuxercb thread finish" || fail "the index did not read the card"
event=$(date -u -d "${seg:0:4}-${seg:4:2}-${seg:6:2} ${seg:8:2}:${seg:10:2}:${seg:12:2} 7 seconds" +%Y%m%d%H%M%S)
clip=$(on_board "$clip_ask" "$event" 3) || fail "no clip from the recovered $recovered_file: is it in the index?"
errors=$(on_board ffmpeg -v error -xerror -i "/mnt/mmc/tmp/$clip" -f null - 2>&1) || fail "ffmpeg: $errors"
[ -z "$errors" ] || fail "the clip $clip decodes with errors: $errors"
# The clip was cut from the recovered recording, not from the next one: its
# first picture (an IDR) decodes to a picture of the recovered file.
first_md5=$(on_board ffmpeg -v error -i "/mnt/mmc/tmp/$clip" -map 0:v -frames:v 1 -f framemd5 - | awk '!/^#/ {print $NF}')
[ -n "$first_md5" ] || fail "the clip $clip has no picture"
pictures=$(on_board ffmpeg -v error -i "/mnt/mmc/VIDEO/$recovered_file" -map 0:v -f framemd5 -)
grep -q "$first_md5" <<< "$pictures" || fail "the clip $clip does not come from the recovered $recovered_file"
echo "record board kill: ok"
