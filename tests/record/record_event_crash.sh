#!/usr/bin/env bash
# A collision whose clip the recorder could not finish: a shock, and a
# second later
#  A. tavrec killed (SIGKILL; tavguard starts it again),
#  B. the board killed (SIGKILL of boardsim; a new board on the same card),
#  C. the power cut (USB power off), 0.2 to 0.6 s after the event is on
#     the card;
# D. tavrec killed 0.3 s after the shock's event is on the card, with
# forged event files planted beside copies of a recording; and E. tavrec
# killed a second after the event is on the card of a board whose sensor
# runs at half the clock's pace (--pace 0.5: fewer frames than seconds, as
# on a busy board or in low light).
# After each, the protected clip of the shock is in GVIDEO, named with the
# event's time and the photo's number, decodes without an error, and holds
# its window: from the first IDR at or after 180 frames before the event
# (the sensor's frame counter in the pictures tells), N x 30 frames long,
# or, after a crash, up to where the recording ends; either way it holds
# the event's frame, and after a crash what was recorded up to about a
# second before it; the event's photo has its final name. The forged events whose time
# or frame lies outside the recording they name are removed with a log
# line; the one that fits gives a clip no longer than a live one. The
# waits are for what each step needs, so a loaded machine only makes it
# slower.
set -euo pipefail
build=$1
clip_frames=$2
source "$(dirname "$0")/../support/board_test_lib.sh"
source "$(dirname "$0")/../support/record_kill_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -60; exit 1; }
source "$(dirname "$0")/../support/record_event_lib.sh"

# A. tavrec killed a second after the shock.
board
wait_for $up_limit segment_started 1 || fail "recording did not start"
shock
sleep 1
n=$(count_out "CreateMp4File_ex /mnt/mmc/VIDEO/")
killed=$(vi_frames)
kill_tavrec
wait_for $up_limit segment_started $(( n + 1 )) || fail "tavguard did not start recording again"
check_clip "tavrec killed" "$killed"

# D. Forged event files beside three copies of the recovered recording
# (named as recordings of 1 Dec): one whose time lies far outside it, one
# whose frame lies past its end, one that fits (its clip is at most the
# live window); then a shock and tavrec killed 0.3 s after its event is on
# the card.
rec=$(card_ls VIDEO | grep '^[0-9]\{14\}_[0-9]\{3\}\.MP4$' | head -1)
[ -n "$rec" ] || fail "no finished recording to copy"
forge() {   # forge TIME EVENT-TIME FRAME
  on_board /bin/sh -c "cp /mnt/mmc/VIDEO/$rec /mnt/mmc/VIDEO/$1_${rec#*_} &&
    printf 'CDREVT1\ntime %s\nmode 2\nseconds 5\nframe %d\nfollows -\n' $2 $3 > /mnt/mmc/VIDEO/$1.mp4_evt"
}
forge ${planted}000000 00000000000000 0
forge ${planted}000500 ${planted}000510 9999999
forge ${planted}001000 ${planted}001003 0
# the event is seen on the host's side of the card, without a board
# command in between, where the card reaches it as it is written
in_out "it is kept in memory" || via=host
shock
sleep 0.3
via=board
n=$(count_out "CreateMp4File_ex /mnt/mmc/VIDEO/")
killed=$(vi_frames)
kill_tavrec
wait_for $up_limit segment_started $(( n + 1 )) || fail "tavguard did not start recording again"
check_clip "tavrec killed 0.3 s after the shock" "$killed"
[ "$(count_out "lies outside its recording")" -eq 2 ] || fail "the two forged events outside their recordings were not removed with a line each"
card_ls VIDEO | grep -q "^$planted.*\.mp4_evt\$" && fail "forged event files stay: $(card_ls VIDEO | grep "^$planted")"
wait_for $step_limit eval 'card_ls GVIDEO | grep -q "^${planted}001003_[0-9]\{3\}\.mp4\$"' || fail "no clip of the forged event that fits"
forged=$(card_ls GVIDEO | grep "^${planted}001003_[0-9]\{3\}\.mp4\$")
# the cutter writes the clip in place: read it once it is finished
wait_for $step_limit eval 'info=$(card_do "$clip_frames" "GVIDEO/$forged" 2> "$tmp/clip_frames.err")' \
  || fail "$forged: $(cat "$tmp/clip_frames.err")"
read -r _ frames _ <<< "$info"
[ "$forged" = "${planted}001003_010.mp4" ] && [ "$frames" -le 300 ] || fail "the forged event's clip $forged holds $frames frames"
card_ls GVIDEO | grep -q "^${planted}00\(0000\|0510\)" && fail "a clip of a forged event outside its recording"
echo "forged events: two removed, $forged with $frames frames"

# B. The board killed a second after the shock, and a new one (a board
# that keeps its card in memory loses it with the board: not here).
if in_out "it is kept in memory"; then
  echo "board killed: skipped, this board keeps its card in memory (no FUSE here)"
else
  shock
  sleep 1
  killed=$(vi_frames)
  kill -9 "$board_pid"
  wait "$board_pid" || true
  board_pid=
  board_again
  check_clip "board killed" "$killed"
fi

# C. The power cut 0.4 s after the shock's event is on the card (the
# shut-down ends the segment then and unmounts the card: the card is read
# on the host, where the event is seen as it is written; a board that
# keeps its card in memory skips this); the clip reaches the event.
if in_out "it is kept in memory"; then
  echo "power cut: the card is read on the host: skipped, this board keeps it in memory"
else
  via=host
  clips_before=" $(card_ls GVIDEO | tr '\n' ' ') "
  new_clip() { card_ls GVIDEO | while read -r c; do [[ "$clips_before" == *" $c "* ]] || echo "$c"; done | head -1; }
  shock nopic
  after_ms=$(( (${EPOCHREALTIME/./} - ev_us) / 1000 ))
  [ "$after_ms" -lt 400 ] && sleep "0.$(printf %03d $(( 400 - after_ms )))"
  after_ms=$(( (${EPOCHREALTIME/./} - ev_us) / 1000 ))
  "$build/bin/boardctl" --board-dir "$b" usb off
  echo "power cut ${after_ms} ms after the event was on the card"
  # the clip is named with the event's time
  wait_for $up_limit eval '[ -n "$(new_clip)" ]' || fail "power cut: no clip in GVIDEO"
  etime=$(new_clip | cut -c1-14)
  check_clip "power cut" cut
fi

# E. A board whose sensor runs at half pace: tavrec killed a second after
# the event is on the card. The event's time lies twice as far into its
# segment as the segment's frames at 30 a second reach: it is still kept.
kill "$board_pid" 2>/dev/null || true
wait "$board_pid" || true
board_pid=
via=board
board_args=(--pace 0.5)
n=$(count_out "CreateMp4File_ex /mnt/mmc/VIDEO/")
board_again
wait_for $up_limit segment_started $(( n + 1 )) || fail "recording did not start at half pace"
shock
sleep 1
n=$(count_out "CreateMp4File_ex /mnt/mmc/VIDEO/")
outside=$(count_out "lies outside its recording")
killed=$(vi_frames)
kill_tavrec
wait_for $up_limit segment_started $(( n + 1 )) || fail "tavguard did not start recording again"
[ "$(count_out "lies outside its recording")" -eq "$outside" ] || fail "the half-pace board's event was removed"
check_clip "tavrec killed at half pace" "$killed"
echo "record event crash: ok"
