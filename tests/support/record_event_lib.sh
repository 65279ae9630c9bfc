# Shared by the shell tests of a collision's event whose clip the
# recorder could not finish at once (a crash, the card pulled or full):
# driving a shock on the board, reading the card, and checking the
# protected clip of the event and its photo (sourced after
# board_test_lib.sh and record_kill_lib.sh; the sourcing script sets
# build, clip_frames and out and keeps its own fail()).
# The card is read inside the board, or (once the power is cut and the
# shut-down has unmounted it) in the board directory on the host.
via=board
card_ls() { if [ $via = board ]; then on_board /bin/sh -c "ls /mnt/mmc/$1/" 2>/dev/null; else ls "$b/card/$1/"; fi; }
card_do() {   # card_do CMD PATH-ON-CARD
  if [ $via = board ]; then on_board "$1" "/mnt/mmc/$2"; else "$1" "$b/card/$2"; fi
}
# event files a test plants (planted: the start of their names) are not
# the shock's
planted=20261201
event_file() { card_ls VIDEO | grep '\.mp4_evt$' | grep -v "^$planted" | head -1; }
# The time of the shock's event, read in the same look that finds its file
# (on a busy board the event may be finished, and its file gone, by a
# second look).
event_time() {
  local list='for f in "$0"/*.mp4_evt; do case "${f##*/}" in "$1"*) ;; *) cat "$f" 2>/dev/null;; esac; done'
  if [ $via = board ]; then on_board /bin/sh -c "$list" /mnt/mmc/VIDEO "$planted" 2>/dev/null
  else /bin/sh -c "$list" "$b/card/VIDEO" "$planted"; fi | sed -n 's/^time \([0-9]\{14\}\)$/\1/p' | head -1
}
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
  wait_for $step_limit eval 'etime=$(event_time); [ -n "$etime" ]' || fail "the shock's event is not on the card"
  ev_us=${EPOCHREALTIME/./}
  ev_hi=$(( $(vi_frames) - 1 ))
  [ -n "${1:-}" ] && return 0
  # its picture (taken once the event is on the card), under its
  # temporary name or, when a busy board's look comes after the segment
  # ended, its final one
  wait_for $step_limit eval 'card_ls PHOTO | grep -qx "$etime\(_[0-9]\{3\}\.jpg\)\{0,1\}"' \
    || fail "the shock's picture is not on the card"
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
    # and 5; a second event within the shock's 400 ms plans its 5 s to
    # the segment's next whole second, which can make it 11)
    [ "$n" -eq 10 ] || [ "$n" -eq 11 ] || fail "$what: $clip is named for $n s, not the live window's 10 or 11"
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

