# Shared by the shell tests that kill a recording in the middle of a segment
# and check what start-up makes of it (sourced after board_test_lib.sh; the
# sourcing script keeps its own fail()).

at_least() { [ "$(count_out "$1")" -ge "$2" ]; }
# Kills every tavrec of the board with SIGKILL (tavguard starts it again).
kill_tavrec() {
  on_board /bin/sh -c 'for p in /proc/[0-9]*; do [ "$(cat $p/comm 2>/dev/null)" = tavrec ] && kill -9 "${p#/proc/}"; done; true'
}
# The sensor's pictures so far in the running tavrec (the newest carries
# counter vi_frames - 1), and whether they have reached N.
vi_frames() { sed -n 's/^vi  *frames  *\([0-9]*\) *$/\1/p' "$b/run/venc_stats" 2>/dev/null; }
vi_past() { local n; n=$(vi_frames); [ -n "$n" ] && [ "$n" -ge "$1" ]; }
# segment_started N: N segments were begun in this output.
segment_started() { at_least "CreateMp4File_ex /mnt/mmc/VIDEO/" "$1"; }
# The frames the main encoder has made since the board started.
venc_frames() { sed -n 's/^venc  0 frames *\([0-9]*\) .*/\1/p' "$b/run/venc_stats"; }
frames_past() { [ "$(venc_frames)" -ge "$1" ]; }
# wait_segment_counts N SECONDS: waits for the N-th segment's start line and
# sets seg_first_lo and seg_first_hi, the encoder's counts read last before
# a look that did not yet find the line and first after it: the segment
# began between them (a poll on a busy machine sees the line late, by more
# frames than a check's slack at four times real time).
wait_segment_counts() {
  local end=$(( SECONDS + $2 )) n
  seg_first_lo=0
  while :; do
    n=$(venc_frames)
    segment_started "$1" && break
    seg_first_lo=$n
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
  seg_first_hi=$(venc_frames)
}
# The name (time) of the last segment begun.
last_segment() { sed -n 's/^CreateMp4File_ex \/mnt\/mmc\/VIDEO\/\([0-9]*\)\.mp4 len [0-9]*$/\1/p' "$out" | tail -1; }

# check_recovered SEG FIRST LAST [SLACK]: the segment SEG, begun when the
# encoder had made FIRST frames and killed when it had made LAST, is on the
# card as a finished file that ffmpeg decodes without an error and that
# holds the frames up to SLACK frames (default 60: about a second and the
# encoder's queue at real time) before the kill; no unfinished SEG.mp4 is
# left. Sets recovered_file to the finished file's name.
check_recovered() {
  local seg=$1 first=$2 last=$3 slack=${4:-60} done_file errors frames encoded
  recovered_file=
  done_file=$(on_board /bin/sh -c "ls /mnt/mmc/VIDEO/ | grep '^${seg}_[0-9]*\.MP4\$'") || fail "no finished file for $seg"
  on_board test ! -e "/mnt/mmc/VIDEO/$seg.mp4" || fail "the unfinished $seg.mp4 is still there"
  errors=$(on_board ffmpeg -v error -xerror -i "/mnt/mmc/VIDEO/$done_file" -f null - 2>&1) || fail "ffmpeg: $errors"
  [ -z "$errors" ] || fail "ffmpeg decodes $done_file with errors: $errors"
  frames=$(on_board ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "/mnt/mmc/VIDEO/$done_file")
  encoded=$(( last - first ))
  [ "$frames" -ge $(( encoded - slack )) ] && [ "$frames" -le $(( encoded + 30 )) ] \
    || fail "$done_file holds $frames frames; $encoded were encoded from its start to the kill"
  recovered_file=$done_file
}
