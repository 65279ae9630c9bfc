#!/usr/bin/env bash
# Ten short shocks, 400 ms each (the README's `accel -96 0 0 400`), on a
# board at the pace given (1, or 0.5: fewer frames than seconds, as on a
# busy board): the recorder acts on every one, whatever the host's load.
# Each gives exactly one accelerometer photo (ten in all, none doubled),
# and every event's frame lies in a protected clip. The shocks are paced
# by the board's frames: each goes 60 frames (2 s of the board's clock)
# after the one before, once that one's photo is on the card. The sensor's
# frame counter in the pictures tells which frames a clip holds.
set -euo pipefail
build=$1
clip_frames=$2
pace=$3
source "$(dirname "$0")/../support/board_test_lib.sh"
source "$(dirname "$0")/../support/record_kill_lib.sh"
fail() { echo "FAIL (pace $pace): $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -60; exit 1; }
fail_on_error
card_ls() { on_board /bin/sh -c "ls /mnt/mmc/$1/" 2>/dev/null; }
gphotos() { card_ls PHOTO | grep -c '^G[0-9]\{14\}\.jpg$' || true; }
# unwrap NEAR COUNTER: the 16-bit counter of a picture as the frame near NEAR
unwrap() { echo $(( $1 + (($2 - $1 + 32768) & 0xFFFF) - 32768 )); }
shocks=10

"$build/bin/boardsim" run --board-dir "$b" --card 2G --pace "$pace" -- /app/tavrec >> "$out" 2>&1 &
board_pid=$!
wait_for $up_limit segment_started 1 || fail "recording did not start"
wait_for $up_limit eval '[ -n "$(vi_frames)" ]' || fail "no picture"
# the first shock once the recording holds more than the 6 s a clip takes
# before its event, so every clip can start where its window does
wait_for $step_limit vi_past $(( $(vi_frames) + 200 )) || fail "the recording does not go on"

# Each shock: ev_lo (the sensor's newest frame when it was sent) and ev_hi
# (its newest once the photo was on the card): the event's frame lies
# between them.
ev_lo=() ev_hi=()
for i in $(seq 1 $shocks); do
  [ "$i" -gt 1 ] && { wait_for $step_limit vi_past $(( ${ev_lo[-1]} + 61 )) || fail "the recording does not go on"; }
  ev_lo+=( $(( $(vi_frames) - 1 )) )
  "$build/bin/boardctl" --board-dir "$b" accel -96 0 0 400 > /dev/null
  wait_for $step_limit eval '[ "$(gphotos)" -ge "$i" ]' \
    || fail "shock $i (sent at frame ${ev_lo[-1]}) was not acted on: $(gphotos) photos"
  ev_hi+=( $(( $(vi_frames) - 1 )) )
done
echo "$shocks shocks at frames ${ev_lo[*]}"

# The clips: cut once their segments have ended (5 s after their last
# event) and no event file is left.
wait_for $step_limit eval '[ -n "$(card_ls GVIDEO | grep "\.mp4\$")" ]' || fail "no protected clip"
wait_for $up_limit eval '! card_ls VIDEO | grep -q "\.mp4_evt\$"' || fail "an event file stays: $(card_ls VIDEO)"
n=$(gphotos)
[ "$n" -eq $shocks ] || fail "$n accelerometer photos for $shocks shocks: $(card_ls PHOTO | tr '\n' ' ')"
spans=()
for clip in $(card_ls GVIDEO | grep '\.mp4$'); do
  info=$(on_board "$clip_frames" "/mnt/mmc/GVIDEO/$clip") || fail "$clip: $info"
  read -r _ frames _ first _ _ _ _ _ last <<< "$info"
  spans+=("$(unwrap "${ev_lo[0]}" "$first") $(unwrap "${ev_lo[0]}" "$last") $clip")
done
for i in $(seq 0 $(( shocks - 1 ))); do
  held=
  for s in "${spans[@]}"; do
    read -r first last clip <<< "$s"
    # a clip runs from 150 to 180 frames before its first event to 5 s
    # after its last, less the rounding of its seconds down and its start
    # on a key frame (at least 91 frames): with each event between ev_lo
    # and ev_hi (far apart on a busy host) its clip starts by ev_hi - 120
    # and ends at ev_lo + 90 or later
    [ "$first" -le $(( ${ev_hi[$i]} - 120 )) ] && [ "$last" -ge $(( ${ev_lo[$i]} + 90 )) ] && held=$clip
  done
  [ -n "$held" ] || fail "the event of shock $(( i + 1 )) (frames ${ev_lo[$i]} to ${ev_hi[$i]}) is in no clip: ${spans[*]}"
done
echo "record short shocks at pace $pace: ok (${#spans[@]} clips: ${spans[*]})"
