#!/usr/bin/env bash
# Loop deletion on a 2 GB card that holds about 930 MiB of the user's own
# files, one of them (and a note) in VIDEO, beside old recordings with
# their previews and index pictures, and clips made on request in tmp:
# tavrec records through a segment boundary while loop deletion runs. It
# takes only the recorder's own files, oldest first (recordings by their
# names, clips by their age), the user's files stay, recording never waits
# for room and no frames are dropped at the boundaries ("frames of the past
# dropped" never comes). Clips planted in tmp while it records (as the
# phone app's and the platform's requests leave them) are taken too, and
# segments keep coming. The sensor runs at four times real time (twice on
# a machine with few cores): only the boundary matters here.
set -euo pipefail
build=$1
speed=2
[ "$(nproc)" -ge 6 ] && speed=4
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | grep -v 'mp4info_timeeq' | tail -60; exit 1; }
at_least() { [ "$(count_out "$1")" -ge "$2" ]; }

prefill='
set -e
mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/
mkdir -p /mnt/mmc/VIDEO /mnt/mmc/INDEX /mnt/mmc/tmp /mnt/mmc/mine
head -c 870M /dev/zero > /mnt/mmc/mine/archive.bin
head -c 60M /dev/zero > /mnt/mmc/VIDEO/holiday.mov
echo "tyres on Friday" > /mnt/mmc/VIDEO/notes.txt
for m in 00 03 06 09 12 15; do
  head -c 20M /dev/zero > /mnt/mmc/VIDEO/2000010100${m}00_179.MP4
  : > /mnt/mmc/VIDEO/2000010100${m}00_179.jpg
  : > /mnt/mmc/INDEX/2000010100${m}30.jpg
done
head -c 20M /dev/zero > /mnt/mmc/tmp/20000101000400_300.mp4
touch -d "2000-01-01 00:05:00" /mnt/mmc/tmp/20000101000400_300.mp4
: > /mnt/mmc/tmp/mp4_list.xml
exec /app/tavrec'

"$build/bin/boardsim" run --board-dir "$b" --card 2G --speed "$speed" -- /bin/sh -c "$prefill" > "$out" 2>&1 &
board_pid=$!

wait_for "$up_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
# The old recordings and the old clip go first, oldest first, each
# recording with its preview.
wait_for "$step_limit" in_out "loop deletion: /mnt/mmc/tmp/20000101000400_300.mp4" \
  || fail "loop deletion did not reach the old clip"
mapfile -t deleted < <(sed -n 's/^.*loop deletion: \/mnt\/mmc\///p' "$out")
expected=()
for m in 00 03; do expected+=("VIDEO/2000010100${m}00_179.MP4" "VIDEO/2000010100${m}00_179.jpg"); done
expected+=("tmp/20000101000400_300.mp4")
for m in 06 09 12 15; do expected+=("VIDEO/2000010100${m}00_179.MP4" "VIDEO/2000010100${m}00_179.jpg"); done
[ "${deleted[*]:0:5}" = "${expected[*]:0:5}" ] || fail "deleted ${deleted[*]}, expected ${expected[*]} in that order"

# While it records, clips fill the card (as requested clips would).
on_board /bin/sh -c 'head -c 150M /dev/zero > /mnt/mmc/tmp/20261215010000_300.mp4'
wait_for "$step_limit" in_out "loop deletion: /mnt/mmc/tmp/20261215010000_300.mp4" \
  || fail "the clips made on request were not taken by loop deletion"

# A boundary with loop deletion running through it: at the second segment
# the card holds too little room for two, so the first segment goes as
# soon as it is finished, while the second records.
wait_for $(( 360 + step_limit )) at_least "CreateMp4File_ex /mnt/mmc/VIDEO/" 2 || fail "no second segment"
seg1=$(sed -n 's|^CreateMp4File_ex /mnt/mmc/VIDEO/\([0-9]*\)\.mp4 len.*$|\1|p' "$out" | head -1)
wait_for "$step_limit" in_out "loop deletion: /mnt/mmc/VIDEO/${seg1}_" \
  || fail "loop deletion did not make room at the boundary (the first segment $seg1 stays)"
in_out "frames of the past dropped" && fail "frames were dropped: $(grep 'frames of the past dropped' "$out")"
in_out "recording waits for room" && fail "recording waited for room that loop deletion could make"

# The user's files stay; nothing of the recorder's that is not the
# recordings' (the app's list) was taken.
on_board test -s /mnt/mmc/mine/archive.bin || fail "the user's archive was deleted"
on_board test -s /mnt/mmc/VIDEO/holiday.mov || fail "the user's VIDEO/holiday.mov was deleted"
on_board test -s /mnt/mmc/VIDEO/notes.txt || fail "the user's VIDEO/notes.txt was deleted"
on_board test -e /mnt/mmc/tmp/mp4_list.xml || fail "the app's list in tmp was deleted"
grep 'loop deletion:' "$out" | grep -v -E 'loop deletion: /mnt/mmc/(VIDEO/[0-9]{14}(_[0-9]{3,}\.(MP4|jpg)|\.mp4(_pre|_idx|_evt|_rec)?)|tmp/[0-9]{1,20}_[0-9]{3,}\.mp4)$' \
  && fail "loop deletion took a file that is not the recorder's"
echo "record room: ok ($(count_out 'loop deletion:') files deleted, $(count_out 'CreateMp4File_ex /mnt/mmc/VIDEO/') segments)"
