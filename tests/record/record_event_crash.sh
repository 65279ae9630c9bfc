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
# The card is read inside the board, or (once the power is cut and the
# shut-down has unmounted it) in the board directory on the host.
via=board
card_ls() { if [ $via = board ]; then on_board /bin/sh -c "ls /mnt/mmc/$1/" 2>/dev/null; else ls "$b/card/$1/"; fi; }
card_do() {   # card_do CMD PATH-ON-CARD
  if [ $via = board ]; then on_board "$1" "/mnt/mmc/$2"; else "$1" "$b/card/$2"; fi
}
# the planted event files (case D) are not the shock's
planted=20261201
event_file() { card_ls VIDEO | grep '\.mp4_evt$' | grep -v "^$planted" | head -1; }
board_args=()
board() { "$build/bin/boardsim" run --board-dir "$b" --card 2G "${board_args[@]}" -- /app/tavguard >> "$out" 2>&1 & board_pid=$!; }
# A new board on the directory of a killed one, once the killed board's
# last processes have let it go.
board_again() {
  local i busy
  for i in $(seq 60); do
    busy=$(count_out "is in use by another running board")
    rm -f "$b/run/venc_stats"
    board
    wait_for 10 eval '! kill -0 "$board_pid" 2>/dev/null || [ -s "$b/run/venc_stats" ]' || true
    kill -0 "$board_pid" 2>/dev/null && return 0
    [ "$(count_out "is in use by another running board")" -gt "$busy" ] || fail "the board did not start again"
    board_pid=
  done
  fail "the board directory stays in use"
}

# shock [NOPIC]: waits until the running segment is 10 s long, drives a shock and
# waits for its event to be on the card; sets ev (the event's frame
# counter when the shock was sent), ev_hi (the counter when its event was
# seen on the card: the recorder ties the event to a frame between the
# two, later on a loaded board, where the accelerometer's photo comes
# first), etime (its time, the clip's name) and ev_us (the clock when the
# event was seen on the card, us); with NOPIC it returns then, and sets
# neither etime nor waits for the event's picture.
shock() {
  local base
  wait_for $up_limit eval '[ -n "$(vi_frames)" ]' || fail "no picture"
  base=$(vi_frames)
  wait_for $step_limit vi_past $(( base + 300 )) || fail "the recording does not go on"
  ev=$(( $(vi_frames) - 1 ))
  "$build/bin/boardctl" --board-dir "$b" accel -96 0 0 400
  wait_for $step_limit eval '[ -n "$(event_file)" ]' || fail "the shock's event is not on the card"
  ev_us=${EPOCHREALTIME/./}
  ev_hi=$(( $(vi_frames) - 1 ))
  [ -n "${1:-}" ] && return 0
  etime=$(card_do cat "VIDEO/$(event_file)" | sed -n 's/^time \([0-9]\{14\}\)$/\1/p')
  [ -n "$etime" ] || fail "the event file holds no time"
  # its picture (taken once the event is on the card)
  wait_for $step_limit eval 'card_ls PHOTO | grep -qx "$etime"' || fail "the shock's picture is not on the card"
}

# check_clip WHAT [KILLED|cut]: the protected clip of the last shock and
# its photo; KILLED: the sensor's picture count when tavrec or the board
# was killed (the clip then ends where the recovered recording ends); cut:
# the recording was ended by a shut-down after the event (the clip holds
# what it has up to its window: more than N - 1 seconds of frames).
check_clip() {
  local what=$1 killed=${2:-} clip n info frames first sync steps last want crash
  wait_for $up_limit eval 'card_ls GVIDEO | grep -q "^${etime}_[0-9]\{3\}\.mp4\$"' \
    || fail "$what: no protected clip $etime in GVIDEO"
  clip=$(card_ls GVIDEO | grep "^${etime}_[0-9]\{3\}\.mp4\$")
  n=$(( 10#$(echo "$clip" | sed 's/^[0-9]*_\([0-9]*\)\.mp4$/\1/') ))
  # the clip is done when its event file is gone
  wait_for $step_limit eval '[ -z "$(event_file)" ]' || fail "$what: the event file stays after the clip"
  ffdecode() { ffmpeg -v error -xerror -i "$1" -f null - 2>&1; }
  if [ $via = board ]; then
    errors=$(on_board ffmpeg -v error -xerror -i "/mnt/mmc/GVIDEO/$clip" -f null - 2>&1) || fail "$what: ffmpeg: $errors"
  else
    errors=$(ffdecode "$b/card/GVIDEO/$clip") || fail "$what: ffmpeg: $errors"
  fi
  [ -z "$errors" ] || fail "$what: $clip decodes with errors: $errors"
  info=$(card_do "$clip_frames" "GVIDEO/$clip") || fail "$what: $clip: $info"
  read -r _ frames _ first _ sync _ steps _ last <<< "$info"
  [ "$sync" -eq 1 ] && [ "$steps" -eq 1 ] || fail "$what: $clip: $info"
  # the first and last frames, unwrapped near the event's
  want=$(( ev - 180 ))
  first=$(( want + ((first - want + 32768) & 0xFFFF) - 32768 ))
  last=$(( ev + ((last - ev + 32768) & 0xFFFF) - 32768 ))
  [ "$first" -ge $(( want - 20 )) ] && [ "$first" -le $(( ev_hi - 180 + 60 )) ] \
    || fail "$what: $clip starts at frame $first; its window at $want to $(( ev_hi - 180 )) (event at $ev to $ev_hi)"
  if [ "$killed" = cut ]; then
    # its window's frames, or every frame up to where the recording ended
    # (the newest one; at least 2 post-event seconds make the window reach
    # past a stop right after the event)
    local rec rinfo rlast
    rec=$(card_ls VIDEO | grep '^[0-9]\{14\}_[0-9]\{3\}\.MP4$' | sort | tail -1)
    rinfo=$(card_do "$clip_frames" "VIDEO/$rec") || fail "$what: $rec: $rinfo"
    rlast=$(echo "$rinfo" | sed -n 's/.* last \([0-9]*\)$/\1/p')
    rlast=$(( ev + ((rlast - ev + 32768) & 0xFFFF) - 32768 ))
    [ "$n" -ge 7 ] && [ "$frames" -le $(( n * 30 )) ] || fail "$what: $clip holds $frames frames for its $n s"
    [ "$frames" -eq $(( n * 30 )) ] || [ "$last" -eq "$rlast" ] \
      || fail "$what: $clip holds $frames frames for its $n s and ends at frame $last, the recording $rec at $rlast"
    [ "$last" -ge "$ev" ] || fail "$what: $clip ends at frame $last, before the event's $ev"
  elif [ -z "$killed" ]; then
    [ "$frames" -eq $(( n * 30 )) ] || fail "$what: $clip holds $frames frames, not $(( n * 30 ))"
    [ "$last" -ge "$ev" ] || fail "$what: $clip ends at frame $last, before the event's $ev"
  else
    # the live window, cut short only where the recording ends: the
    # event's frame and what was recorded up to the crash (the encoder's
    # queue and the writer's ring, under a second, may be lost)
    # (numbered as the live clip: 5 s after the event in whole seconds,
    # and 5)
    [ "$n" -eq 10 ] || fail "$what: $clip is named for $n s, not the live window's 10"
    [ "$frames" -le $(( n * 30 )) ] || fail "$what: $clip holds $frames frames, more than $(( n * 30 ))"
    [ "$last" -ge "$ev" ] || fail "$what: $clip ends at frame $last, before the event's $ev"
    [ "$last" -ge $(( killed - 1 - 30 )) ] || [ "$frames" -eq $(( n * 30 )) ] \
      || fail "$what: $clip ends at frame $last; the crash came at frame $(( killed - 1 ))"
  fi
  card_ls PHOTO | grep -qx "${etime}_$(printf %03d "$n").jpg" || fail "$what: the photo has not its final name"
  ! card_ls PHOTO | grep -qx "$etime" || fail "$what: the photo keeps its temporary name"
  crash=
  [ -n "$killed" ] && [ "$killed" != cut ] && crash=", crash at $(( killed - 1 ))"
  echo "$what: $clip, $frames frames from frame $first to $last (event at $ev$crash)"
}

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
