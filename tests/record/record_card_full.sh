#!/usr/bin/env bash
# The card fills with other data while a segment records (a file of the
# user's takes all but a few MiB, as `fallocate -l 2000M` does on a 2 GB
# card): the segment ends where the card filled, the failure is said once
# (not once per frame), recording waits for room and the LED stops showing
# recording; the user's file removed, the segment is finished with every
# frame it had on the card (ffprobe reads exactly that many) and recording
# resumes. Then the same with the recorder stopped while the card is full:
# the segment is left with its side index, and the next start, with room
# again, recovers it with those frames.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -60; exit 1; }
fail_on_error
full_line="the card takes no more"
# The card, all but 12 MiB, taken by one file of the user's.
fill_card='set -e; free=$(( $(stat -f -c "%f * %S" /mnt/mmc/) )); fallocate -l $(( free - 12 * 1048576 )) /mnt/mmc/fill'
# Frames the segment kept, from the writer's one line about the full card.
kept_frames() { sed -n "s/^.*$full_line ([^)]*): the segment ends with the \([0-9]*\) video frames.*$/\1/p" "$out" | tail -1; }
video_packets() {
  ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}
recording_led() { "$build/bin/boardctl" --board-dir "$b" leds | grep 'recording LED'; }
# The recording LED shows recording (two flashes), or not.
led_recording() { recording_led | grep -q ': recording'; }
led_not_recording() { ! led_recording; }
at_least() { [ "$(count_out "$1")" -ge "$2" ]; }
start_board() {
  "$build/bin/boardsim" run --board-dir "$b" --card 2G -- /app/tavrec >> "$out" 2>&1 &
  board_pid=$!
}
segment_has() { [ "$(stat -c %s "$b/card/VIDEO/$1.mp4" 2>/dev/null || echo 0)" -ge "$2" ]; }
stop_board() { kill "$board_pid"; wait "$board_pid" || true; board_pid=; }

# 1. Room made again while the recorder runs.
start_board
wait_for "$up_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
seg=$(sed -n 's|^CreateMp4File_ex /mnt/mmc/VIDEO/\([0-9]*\)\.mp4 len.*$|\1|p' "$out" | head -1)
# a few MiB into the segment
wait_for "$step_limit" segment_has "$seg" 4000000 || fail "segment $seg not recording"
on_board /bin/sh -c "$fill_card"
wait_for "$step_limit" in_out "$full_line" || fail "the full card was not noticed"
wait_for "$step_limit" in_out "recording waits for room" || fail "recording did not wait for room"
kept=$(kept_frames)
[ -n "$kept" ] && [ "$kept" -gt 0 ] || fail "no frames kept"
wait_for "$step_limit" led_not_recording || fail "the LED still shows recording: $(recording_led)"
# Frames keep coming from the encoder meanwhile: none of them is refused
# with a line of its own.
sleep 3
[ "$(count_out "$full_line")" -eq 1 ] || fail "the full card said $(count_out "$full_line") times"
[ "$(count_out "MP4WriteSample")" -le 1 ] || fail "$(count_out "MP4WriteSample") failed sample writes said"
[ "$(count_out "recording waits for room")" -eq 1 ] || fail "waiting for room said more than once"
in_out "non monotonically" && fail "the muxer was handed frames after the card filled"
in_out "loop deletion:" && fail "loop deletion took recordings that could not make the room"

on_board rm /mnt/mmc/fill
wait_for "$step_limit" in_out "Record:/mnt/mmc/VIDEO/${seg}_" || fail "segment $seg not finished after room was made"
done_file=$(sed -n "s|^Record:/mnt/mmc/VIDEO/\(${seg}_[0-9]*\.MP4\) finish$|\1|p" "$out" | head -1)
[ -n "$done_file" ] || fail "segment $seg finished without its final name"
[ "$done_file" = "${seg}_$(printf '%03d' $(( kept / 30 ))).MP4" ] || fail "$done_file is not named for $kept frames"
[ "$(video_packets "$b/card/VIDEO/$done_file")" = "$kept" ] \
  || fail "$done_file plays $(video_packets "$b/card/VIDEO/$done_file") frames, not the $kept on the card"
wait_for "$step_limit" at_least "CreateMp4File_ex /mnt/mmc/VIDEO/" 2 || fail "recording did not resume"
seg2=$(sed -n 's|^CreateMp4File_ex /mnt/mmc/VIDEO/\([0-9]*\)\.mp4 len.*$|\1|p' "$out" | tail -1)
wait_for "$step_limit" on_board test -s "/mnt/mmc/VIDEO/$seg2.mp4_idx" || fail "segment $seg2 not recording"
wait_for "$step_limit" led_recording || fail "the LED does not show recording again: $(recording_led)"

# 2. The recorder stops while the card is full; the next start has room.
on_board /bin/sh -c "$fill_card"
wait_for "$step_limit" at_least "$full_line" 2 || fail "the second full card was not noticed"
kept=$(kept_frames)
wait_for "$step_limit" at_least "recording waits for room" 2 || fail "recording did not wait again"
"$build/bin/boardctl" --board-dir "$b" usb off
wait_for "$step_limit" in_out "[cdr_device_deinit" || fail "shut-down did not finish"
stop_board
grep -q "Record:/mnt/mmc/VIDEO/$seg2.mp4 left for the next start" "$out" || fail "segment $seg2 not left to the next start"
in_out "segments still being written" && fail "the shut-down waited for the segment on the full card"
test -s "$b/card/VIDEO/$seg2.mp4_idx" || fail "segment $seg2 lost its side index"
rm "$b/card/fill"
: > "$out"
start_board
# What reached the card of the frames taken, as far as the side index
# reached it too (on a full card it may end a little before the file).
wait_for "$up_limit" in_out "$seg2.mp4: recovered " || fail "segment $seg2 not recovered: $(grep "$seg2" "$out" | head -3)"
recovered=$(sed -n "s|^.*$seg2.mp4: recovered \([0-9]*\) video frames.*$|\1|p" "$out")
[ "$recovered" -gt 0 ] && [ "$recovered" -le "$kept" ] || fail "segment $seg2: $recovered frames recovered of $kept taken"
rec_file=$(cd "$b/card/VIDEO" && ls "${seg2}"_*.MP4)
[ "$(video_packets "$b/card/VIDEO/$rec_file")" = "$recovered" ] || fail "$rec_file plays another number of frames than $recovered"
stop_board
echo "record card full: ok (finished once room was made; $recovered of $kept frames recovered at the next start)"
