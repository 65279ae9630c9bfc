#!/usr/bin/env bash
# tavrec recording on a 2 GB card, end to end:
#  1. The card holds old recordings (25 MiB each), their index pictures, a
#     folder and a symbolic link in VIDEO, and a file outside VIDEO, leaving
#     about 1160 MiB free. tavrec records; as free space nears 1023 MiB
#     the oldest recordings go (oldest first, until there is room with a
#     headroom; never the folder, the link, the link's target or anything
#     outside VIDEO) and the index pictures older than the oldest recording
#     left follow, while the recording goes on. Two whole segments and part of a third are
#     recorded; then the USB power goes: the running segment is closed and
#     the shut-down steps run in order (index and clip cutter stopped, card
#     synced and unmounted last).
#  2. The board boots again with the same card and test_record_card checks
#     the segments (5399 frames, previews, each starting at an IDR one
#     frame after the one before,
#     audio beside video, the closed last one) and the index rebuilt from
#     the card with a clip cut across two segments.
# The sensor runs at twice real time (--speed 2) on a machine with cores to
# spare, else at real time: the simulated encoders must keep up with the
# microphone, or the audio runs ahead of the video.
set -euo pipefail
build=$1
speed=1
[ "$(nproc)" -ge 6 ] && speed=2
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -40; exit 1; }
at_least() { [ "$(count_out "$1")" -ge "$2" ]; }

fake() { printf '2000010100%02d00_179.MP4' "$1"; }
prefill='
set -e
mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/
mkdir -p /mnt/mmc/VIDEO/0000dir /mnt/mmc/INDEX
head -c 535M /dev/zero > /mnt/mmc/filler.bin
ln -s /mnt/mmc/filler.bin /mnt/mmc/VIDEO/0001link
for m in 00 01 02 03 04 05 06 07 08 09 10 11 12 13; do
  head -c 25M /dev/zero > /mnt/mmc/VIDEO/2000010100${m}00_179.MP4
  : > /mnt/mmc/INDEX/2000010100${m}30.jpg
done
exec /app/tavrec'

"$build/bin/boardsim" run --board-dir "$b" --card 2G --speed "$speed" -- /bin/sh -c "$prefill" > "$out" 2>&1 &
board_pid=$!

# The card's prefill alone writes 885 MiB, which takes a while on a busy
# machine.
wait_for "$up_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
# Two 180-s segments of the board's clock, which a busy machine slows down.
wait_for $(( 1200 / speed )) at_least "_179.MP4 finish" 2 || fail "two segments did not finish"
wait_for "$step_limit" at_least "CreateMp4File_ex /mnt/mmc/VIDEO/" 3 || fail "no third segment"
# Some seconds of the third segment are on the card.
third=$(sed -n 's|^.*CreateMp4File_ex \(/mnt/mmc/VIDEO/[^ ]*\) len.*$|\1|p' "$out" | sed -n 3p)
third_grows() { [ "$(on_board sh -c "wc -c < $third" 2>/dev/null || echo 0)" -gt 2000000 ]; }
wait_for "$step_limit" third_grows || fail "the third segment $third does not grow"

# Loop deletion: the recordings oldest first, while recording goes on.
mapfile -t deleted < <(sed -n 's/^.*loop deletion: \/mnt\/mmc\/VIDEO\///p' "$out")
expected=()
for m in $(seq 0 13); do expected+=("$(fake "$m")"); done
n=${#deleted[@]}
[ "$n" -ge 1 ] && [ "$n" -le 14 ] || fail "loop deletion removed $n entries: ${deleted[*]}"
[ "${deleted[*]}" = "${expected[*]:0:$n}" ] || fail "deleted ${deleted[*]}, expected ${expected[*]:0:$n}"
first_del=$(grep -n 'loop deletion:' "$out" | head -1 | cut -d: -f1)
awk -v d="$first_del" 'NR > d && /_179.MP4 finish/ {ok=1} END {exit !ok}' "$out" \
  || fail "no segment finished after the loop deletion"
on_board test -d /mnt/mmc/VIDEO/0000dir || fail "a folder in VIDEO was deleted"
on_board test -f /mnt/mmc/filler.bin || fail "the link's target outside VIDEO was deleted"
on_board test -L /mnt/mmc/VIDEO/0001link || fail "a link in VIDEO (not a recording) was deleted"
# Index pictures: those older than the oldest recording left are gone.
oldest_left=$n   # fakes 0 .. n-1 were deleted
for m in $(seq 0 13); do
  pic=$(printf '/mnt/mmc/INDEX/2000010100%02d30.jpg' "$m")
  if [ "$m" -lt "$oldest_left" ]; then
    on_board test ! -e "$pic" || fail "index picture $pic kept"
  else
    on_board test -e "$pic" || fail "index picture $pic removed"
  fi
done

# USB power cut: the running segment is closed, then the shut-down.
"$build/bin/boardctl" --board-dir "$b" usb off
wait_for "$step_limit" in_out "[cdr_device_deinit" || fail "shut-down did not finish"
finished=$(grep -n 'Record:/mnt/mmc/VIDEO/[0-9]*_[0-9]*\.MP4 finish' "$out" | tail -1)
case "$finished" in *_179.MP4*) fail "the running segment was not closed at the power cut";; esac
line_of() { grep -nF -- "$1" "$out" | head -1 | cut -d: -f1; }
fin=${finished%%:*}
cut=$(line_of "mp4dircutcb thread finish..")
end=$(line_of "[cdr_device_deinit")
[ -n "$cut" ] && [ "$fin" -lt "$end" ] && [ "$cut" -lt "$end" ] \
  || fail "shut-down order in the output: segment closed $fin, cutter ended $cut, deinit done $end"
awk '/ifconfig wlan0 down/ && !down {down=NR} /umount \/mnt\/mmc\// && down && !um {um=NR} END {exit !(down && um)}' \
  "$b/run/journal" || fail "journal: no ifconfig wlan0 down before umount /mnt/mmc/"

# Keep only the recordings for the restart (the card is saved to disk). The
# recorder unmounted the card at its shut-down: it is mounted for the
# removal, and unmounted again.
on_board /bin/sh -c 'mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ &&
  rm -rf /mnt/mmc/filler.bin /mnt/mmc/VIDEO/0000dir /mnt/mmc/VIDEO/0001link /mnt/mmc/VIDEO/2000010100* &&
  umount /mnt/mmc/' || fail "the card could not be cleared for the restart"
"$build/bin/boardctl" --board-dir "$b" usb on
status=0
wait "$board_pid" || status=$?
board_pid=
[ "$status" -eq 99 ] || fail "board ended with $status, expected the reboot"

# The board boots again with the card.
"$build/bin/boardsim" run --board-dir "$b" --card 2G -- "$build/bin/test_record_card"
echo "record e2e: ok"
