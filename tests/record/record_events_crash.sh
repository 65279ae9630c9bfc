#!/usr/bin/env bash
# Collisions on a board whose sensor runs at the pace given (1, or 0.5:
# fewer frames than seconds, as on a busy board or in low light):
#  A. one shock and no crash: its photo and its protected clip are named
#     _010, and the clip holds 300 frames (a GOP either way) around the
#     event's frame;
#  B. three shocks in one segment, each sent 60 frames (2 media-seconds)
#     after the one before once that one reached the card (its event file
#     names it): a segment ends 5 media-seconds after its latest event,
#     so the shocks are paced by the board's frames, never by the clock,
#     and tavrec killed (SIGKILL; tavguard starts it again) 1.5 s after
#     the third is on the card. After the restart the segment's one
#     protected clip, named with the first event's time, holds every
#     event's frame, from the window 6 s before the first on; it is
#     numbered as the live clip would have been, by the frames the
#     segment planned from its first event to 5 s after its last (the
#     event file tells), and the photo carries the same number.
# The sensor's frame counter in the pictures tells which frames a clip
# holds. The waits are for what each step needs, so a loaded machine only
# makes it slower.
set -euo pipefail
build=$1
clip_frames=$2
pace=$3
source "$(dirname "$0")/../support/board_test_lib.sh"
source "$(dirname "$0")/../support/record_kill_lib.sh"
fail() { echo "FAIL (pace $pace): $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -60; exit 1; }
fail_on_error
card_ls() { on_board /bin/sh -c "ls /mnt/mmc/$1/" 2>/dev/null; }
event_file() { card_ls VIDEO | grep '\.mp4_evt$' | head -1; }
# event_line KEY: that line of the running segment's event file
event_line() {
  local f
  f=$(event_file)
  [ -n "$f" ] && on_board cat "/mnt/mmc/VIDEO/$f" 2>/dev/null | sed -n "s/^$1 \\([0-9]*\\)\$/\\1/p"
}
# unwrap NEAR COUNTER: the 16-bit counter of a picture as the frame near NEAR
unwrap() { echo $(( $1 + (($2 - $1 + 32768) & 0xFFFF) - 32768 )); }

# shock: drives a shock and waits until its event is on the card: the
# segment's event file appears, or the latest event it names moves on.
# Sets ev (the sensor's newest frame when the shock was sent), ev_hi (its
# newest when the event was seen on the card: the recorder ties the event
# to a frame between the two) and ev_us (the clock then, us).
shock() {
  local before
  before=$(event_line last || true)
  ev=$(( $(vi_frames) - 1 ))
  "$build/bin/boardctl" --board-dir "$b" accel -96 0 0 400 > /dev/null
  if [ -z "$before" ]; then
    wait_for $step_limit eval '[ -n "$(event_line last)" ]' || fail "the shock's event is not on the card"
  else
    wait_for $step_limit eval '[ "$(event_line last || echo 0)" -gt "$before" ]' \
      || fail "the shock at frame $ev did not reach the event file (its latest event stays at $before)"
  fi
  ev_us=${EPOCHREALTIME/./}
  ev_hi=$(( $(vi_frames) - 1 ))
}

# clip_of TIME: waits for the protected clip of the event at TIME (its
# event file gone: the clip is whole) and sets clip, n (its number) and
# frames, first, last (its pictures' counters, unwrapped near $ev1).
clip_of() {
  local info sync steps errors
  ctime=$1
  wait_for $up_limit eval 'card_ls GVIDEO | grep -q "^${ctime}_[0-9]\{3\}\.mp4\$"' || fail "no protected clip $1 in GVIDEO"
  clip=$(card_ls GVIDEO | grep "^${ctime}_[0-9]\{3\}\.mp4\$")
  n=$(( 10#$(echo "$clip" | sed 's/^[0-9]*_\([0-9]*\)\.mp4$/\1/') ))
  wait_for $step_limit eval '[ -z "$(event_file)" ]' || fail "$clip: the event file stays after the clip"
  errors=$(on_board ffmpeg -v error -xerror -i "/mnt/mmc/GVIDEO/$clip" -f null - 2>&1) || fail "ffmpeg: $errors"
  [ -z "$errors" ] || fail "$clip decodes with errors: $errors"
  info=$(on_board "$clip_frames" "/mnt/mmc/GVIDEO/$clip") || fail "$clip: $info"
  read -r _ frames _ first _ sync _ steps _ last <<< "$info"
  [ "$sync" -eq 1 ] && [ "$steps" -eq 1 ] || fail "$clip: $info"
  first=$(unwrap "$ev1" "$first")
  last=$(unwrap "$ev1" "$last")
  card_ls PHOTO | grep -qx "${1}_$(printf %03d "$n").jpg" || fail "$clip: the photo has not its number"
  ! card_ls PHOTO | grep -qx "$1" || fail "$clip: the photo keeps its temporary name"
}
# starts_window: the clip starts at the first IDR at or after 180 frames
# before the first event's frame.
starts_window() {
  local want=$(( ev1 - 180 ))
  [ "$first" -ge $(( want - 20 )) ] && [ "$first" -le $(( ev1_hi - 180 + 60 )) ] \
    || fail "$clip starts at frame $first; its window at $want to $(( ev1_hi - 180 )) (event at $ev1 to $ev1_hi)"
}

"$build/bin/boardsim" run --board-dir "$b" --card 2G --pace "$pace" -- /app/tavguard >> "$out" 2>&1 &
board_pid=$!
wait_for $up_limit segment_started 1 || fail "recording did not start"
wait_for $up_limit eval '[ -n "$(vi_frames)" ]' || fail "no picture"

# A. One shock, 10 s of frames into the recording, and no crash.
wait_for $step_limit vi_past $(( $(vi_frames) + 300 )) || fail "the recording does not go on"
shock
ev1=$ev ev1_hi=$ev_hi
etime=$(on_board cat "/mnt/mmc/VIDEO/$(event_file)" | sed -n 's/^time \([0-9]\{14\}\)$/\1/p')
[ -n "$etime" ] || fail "the event file holds no time"
clip_of "$etime"
[ "$n" -eq 10 ] || fail "$clip: a normal event's clip is numbered $n, not 10"
[ "$frames" -ge 270 ] && [ "$frames" -le 300 ] || fail "$clip holds $frames frames, not 300"
starts_window
[ "$last" -ge "$ev1" ] || fail "$clip ends at frame $last, before the event's $ev1"
echo "one shock: $clip, $frames frames from $first to $last (event at $ev1)"

# B. Three shocks 2 media-seconds apart in the next segment, then the
# crash. The segment of A ended 5 s after its event, before its clip was
# cut; the next one has recorded 10 s more before the first shock.
wait_for $step_limit vi_past $(( $(vi_frames) + 300 )) || fail "the recording does not go on"
events=()
for i in 1 2 3; do
  [ "$i" -gt 1 ] && { wait_for $step_limit vi_past $(( ev + 61 )) || fail "the recording does not go on"; }
  shock
  events+=("$ev")
  if [ "$i" -eq 1 ]; then
    ev1=$ev ev1_hi=$ev_hi
    etime=$(on_board cat "/mnt/mmc/VIDEO/$(event_file)" | sed -n 's/^time \([0-9]\{14\}\)$/\1/p')
    [ -n "$etime" ] || fail "the event file holds no time"
  fi
done
post=$(event_line post)
[ -n "$post" ] || fail "the event file names no planned frames"
want_n=$(( post / 30 > 2 ? post / 30 + 5 : 7 ))
# tavrec killed 1.5 s after the third event is on the card
now_us=${EPOCHREALTIME/./}
wait_ms=$(( 1500 - (now_us - ev_us) / 1000 ))
[ "$wait_ms" -gt 0 ] && sleep "$(( wait_ms / 1000 )).$(printf %03d $(( wait_ms % 1000 )))"
segs=$(count_out "CreateMp4File_ex /mnt/mmc/VIDEO/")
killed=$(vi_frames)
kill_tavrec
echo "three shocks at frames ${events[*]}, tavrec killed at frame $(( killed - 1 ))"
wait_for $up_limit segment_started $(( segs + 1 )) || fail "tavguard did not start recording again"
clip_of "$etime"
[ "$n" -eq "$want_n" ] || fail "$clip is numbered $n; the segment planned $post frames after its first event: $want_n"
[ "$frames" -le $(( n * 30 )) ] || fail "$clip holds $frames frames, more than $(( n * 30 ))"
starts_window
for e in "${events[@]}"; do
  [ "$first" -le "$e" ] && [ "$last" -ge "$e" ] || fail "$clip holds frames $first to $last: the event at $e is not in it"
done
echo "three shocks, then a crash: $clip, $frames frames from $first to $last"
echo "record events crash at pace $pace: ok"
