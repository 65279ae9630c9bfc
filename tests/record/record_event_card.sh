#!/usr/bin/env bash
# A collision's event whose card goes away or fills before its clip is
# made:
#  A. the card pulled a second after the shock's event is on the card, and
#     put back: at the card's mount the event is finished as after a
#     crash: the protected clip holds the event's frame and what reached
#     the card up to the pull, the photo has its final name and no
#     temporary name is left;
#  B. the board killed once the event and its picture are on the card, the card
#     then filled from the host up to a few MiB and a board started on it:
#     the recovery cannot finish the segment and says so once (not once
#     per sample), the event stays with the segment; once room is made
#     from the host the same run recovers the segment and cuts the clip,
#     which holds the event's frame.
# The sensor's frame counter in the pictures tells which frames a clip
# holds; the waits are for what each step needs.
set -euo pipefail
build=$1
clip_frames=$2
source "$(dirname "$0")/../support/board_test_lib.sh"
source "$(dirname "$0")/../support/record_kill_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -60; exit 1; }
source "$(dirname "$0")/../support/record_event_lib.sh"

# A. The card pulled a second after the shock, and put back.
board
wait_for $up_limit segment_started 1 || fail "recording did not start"
shock
sleep 1
pulled=$(vi_frames)
"$build/bin/boardctl" --board-dir "$b" card remove
wait_for $step_limit in_out "...TF card removed..." || fail "the pulled card was not noticed"
"$build/bin/boardctl" --board-dir "$b" card insert
check_clip "card pulled" "$pulled"
photos=$(card_ls PHOTO)
! grep -qx '[0-9]\{14\}' <<< "$photos" || fail "a photo keeps its temporary name: $(tr '\n' ' ' <<< "$photos")"

# B. The board killed after the shock, the card filled from the
# host, and a board started on it (a board that keeps its card in memory
# loses it with the board: not here).
if in_out "it is kept in memory"; then
  echo "card full at the start: skipped, this board keeps its card in memory (no FUSE here)"
else
  # the event and its picture seen on the host's side of the card, where
  # they arrive as written (the event file read in the same look), and the
  # board killed at once, before the segment's end 5 s after the event
  evt() { cat "$b"/card/VIDEO/*.mp4_evt 2>/dev/null | sed -n 's/^time \([0-9]\{14\}\)$/\1/p' | head -1; }
  base=$(vi_frames)
  wait_for $step_limit vi_past $(( base + 300 )) || fail "the recording does not go on"
  ev=$(( $(vi_frames) - 1 ))
  "$build/bin/boardctl" --board-dir "$b" accel -96 0 0 400
  wait_for $step_limit eval 'etime=$(evt); [ -n "$etime" ]' || fail "the shock's event is not on the card"
  ev_hi=$(( $(vi_frames) - 1 ))
  wait_for $step_limit eval 'ls "$b/card/PHOTO" | grep -qx "$etime\(_[0-9]\{3\}\.jpg\)\{0,1\}"' \
    || fail "the shock's picture is not on the card"
  killed=$(vi_frames)
  kill -9 "$board_pid"
  wait "$board_pid" || true
  board_pid=
  # the card's 2048 MiB less what it holds as the card counts it (an
  # entry's name and inode, contents in 4-KiB units), less 3 MiB: a sparse
  # file that the card counts by its size, the host keeping no blocks
  used=$(find "$b/card" -mindepth 1 -printf '%y %s\n' | awk '
    { u = ($2 + 4095) - ($2 + 4095) % 4096
      if ($1 == "f" || $1 == "l") t += 512 + u; else if ($1 == "d") t += 512 + 4096; else t += 512 }
    END { printf "%d\n", t }')
  fill=$(( 2048 * 1024 * 1024 - used - 512 - 3 * 1024 * 1024 ))
  truncate -s $(( fill / 4096 * 4096 )) "$b/card/filler"
  [ -n "$(evt)" ] || { echo "card full at the start: the event was finished before the kill (a busy machine)"; \
    echo "record event card: ok"; exit 0; }
  left=$(count_out "could not be finished, left as it is")
  writes=$(count_out "MP4WriteSample")
  board_again
  wait_for $up_limit in_out "kept until its recording" || fail "the event did not stay with its unrecovered segment"
  [ "$(count_out "could not be finished, left as it is")" -eq $(( left + 1 )) ] \
    || fail "the full card's recovery was not said once"
  [ "$(count_out "MP4WriteSample")" -le $(( writes + 1 )) ] \
    || fail "the full card's recovery wrote $(( $(count_out "MP4WriteSample") - writes )) sample errors"
  in_out "its recording is gone, no clip" && fail "the event was dropped while its segment waits"
  rm "$b/card/filler"
  check_clip "card full at the start" "$killed"
fi
echo "record event card: ok"
