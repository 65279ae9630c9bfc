#!/usr/bin/env bash
# tavrec's live stream end to end, with real players inside the board:
#  1. ffprobe reads rtsp://127.0.0.1/live.sdp, with and without the port,
#     over TCP and UDP: H.264 640x480 at 30 frames/s; a 10-s copy by
#     ffmpeg over each transport holds at least 295 frames and decodes
#     without errors; GStreamer's rtspsrc plays and decodes it over UDP and
#     TCP.
#  2. Five ffmpeg clients watch while the first whole segment is recorded
#     (the last to play, over UDP, gets the picture): the recording encoder
#     drops nothing, the segment holds its 5399 frames, and the stream goes
#     on past 60 s (keep-alives).
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -40; exit 1; }
at_least() { [ "$(count_out "$1")" -ge "$2" ]; }

"$build/bin/boardsim" run --board-dir "$b" --card 2G -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "rtsp server listen sucess" || fail "the RTSP server did not start"
wait_for "$up_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"

probe() {  # transport url
  on_board ffprobe -v error -rtsp_transport "$1" -select_streams v \
    -show_entries stream=codec_name,width,height,avg_frame_rate -of default=nw=1 "$2"
}
for url in rtsp://127.0.0.1/live.sdp rtsp://127.0.0.1:554/live.sdp; do
  for tr in tcp udp; do
    got=$(probe "$tr" "$url" 2>&1 | grep -v getaddrinfo | tr '\n' ' ')
    [ "$got" = "codec_name=h264 width=640 height=480 avg_frame_rate=30/1 " ] \
      || fail "ffprobe $tr $url: $got"
  done
done

for tr in tcp udp; do
  on_board ffmpeg -v warning -rtsp_transport "$tr" -i rtsp://127.0.0.1/live.sdp -t 10 -c copy -y "/tmp/copy_$tr.mp4" \
    > "$tmp/copy_$tr" 2>&1 || true
  frames=$(on_board ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames \
    -of csv=p=0 "/tmp/copy_$tr.mp4")
  [ "${frames:-0}" -ge 295 ] || { cat "$tmp/copy_$tr"; on_board cat /run/board/venc_stats;
    echo "refused by the session: $(count_out 'no free buffer')"; fail "10-s copy over $tr holds $frames frames"; }
  errs=$(on_board ffmpeg -v error -i "/tmp/copy_$tr.mp4" -f null - 2>&1)
  [ -z "$errs" ] || fail "10-s copy over $tr decodes with errors: $errs"
done

# The 90th decoded frame ends the stream (EOS), and gst-launch stops at
# the first EOS or error it sees: the EOS line says the frames came. What
# rtspsrc reports while it tears the session down after that (the server
# closes the connection on TEARDOWN) does not count.
gst_played() { grep -q '^Got EOS from element "pipeline0"' "$1"; }
for tr in udp tcp; do
  on_board timeout 120 gst-launch-1.0 rtspsrc location=rtsp://127.0.0.1/live.sdp protocols="$tr" \
    ! rtph264depay ! h264parse ! avdec_h264 ! identity eos-after=90 ! fakesink > "$tmp/gst_$tr" 2>&1 || true
  gst_played "$tmp/gst_$tr" || { cat "$tmp/gst_$tr"; fail "GStreamer did not play 90 frames over $tr"; }
done

# Five clients for the whole first segment. One client per session
# streams at a time, the last to play: four TCP clients play in turn, then
# a UDP client takes the picture over and keeps it past 60 s.
pids=()
watch() {  # i transport
  on_board ffmpeg -v error -rtsp_transport "$2" -i rtsp://127.0.0.1/live.sdp -t 240 -c copy -y "/tmp/watch_$1.mkv" \
    < /dev/null > "$tmp/watch_$1" 2>&1 &
  pids+=($!)
}
plays=$(count_out "play command response  sucessful")
for i in 1 2 3 4; do
  watch "$i" tcp
  wait_for "$step_limit" at_least "play command response  sucessful" $((plays + i)) || fail "client $i did not play"
done
watch 5 udp
wait_for 400 in_out "_179.MP4 finish" || fail "the first segment did not finish"
dur=$(on_board ffprobe -v error -show_entries format=duration -of csv=p=0 /tmp/watch_5.mkv 2>/dev/null || echo 0)
[ "${dur%.*}" -ge 60 ] || fail "the last client was served only ${dur}s"
[ "$(count_out "waring: maximum number of connections")" = 0 ] || fail "a client of the five was refused"
kill "${pids[@]}" 2>/dev/null || true
finished=$(sed -n 's|^.*Record:\(/mnt/mmc/VIDEO/[0-9]*_179\.MP4\) finish.*$|\1|p' "$out" | head -1)
[ -n "$finished" ] || fail "no finished segment named"
n=$(on_board ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$finished")
[ "$n" = 5399 ] || fail "segment $finished holds $n frames"
drops=$(on_board cat /run/board/venc_stats | awk '$1 == "venc" && $2 == 0 {print $6}')
[ "$drops" = 0 ] || fail "the recording encoder dropped $drops frames"
echo "PASS"
