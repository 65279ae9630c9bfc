#!/usr/bin/env bash
# The live stream decodes cleanly in players that take the SDP's parameter
# sets first and in those that take the in-band ones, as a user on the host
# runs them through the board's forwarded RTSP port:
#  1. GStreamer records it as the README's display-free line does
#     (rtspsrc ! rtph264depay ! h264parse ! mp4mux, its sample description
#     built from the SDP's sets) and ffprobe decodes that file without an
#     error;
#  2. GStreamer decodes it (avdec_h264) without an error or warning;
#  3. ffmpeg decodes it straight from RTSP without an error.
# Each player stops after 150 frames (five GOPs), well past the point where
# the frame number wraps in a stream whose own sets are narrower.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -30; exit 1; }
port=$(free_port)
url=rtsp://127.0.0.1:$port/live.sdp

"$build/bin/boardsim" run --board-dir "$b" --no-card --forward "$port:554" -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "rtsp server listen sucess" || fail "the RTSP server did not start"

# gst-launch stops at the first EOS or error: the EOS line says the
# frames came. The limits only end a player that hangs.
gst_ended() { grep -q '^Got EOS from element "pipeline0"' "$1"; }
timeout 120 gst-launch-1.0 rtspsrc location="$url" protocols=tcp ! rtph264depay ! h264parse \
  ! identity eos-after=150 ! mp4mux ! filesink location="$tmp/live.mp4" > "$tmp/gst_mp4" 2>&1 || true
gst_ended "$tmp/gst_mp4" || { cat "$tmp/gst_mp4"; fail "GStreamer did not record 150 frames"; }
# ffprobe decodes every frame to count them, and says what does not
# decode; no muxer is involved, whose checks of the recording's time stamps
# (GStreamer's, from the arrival of the packets) are no decoding.
frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 \
  "$tmp/live.mp4" 2> "$tmp/probe_err") || true
[ ! -s "$tmp/probe_err" ] || fail "GStreamer's recording decodes with errors: $(head -5 "$tmp/probe_err")"
[ "${frames:-0}" -ge 140 ] || fail "GStreamer's recording holds $frames frames"

timeout 120 gst-launch-1.0 rtspsrc location="$url" protocols=tcp ! rtph264depay ! h264parse ! avdec_h264 \
  ! identity eos-after=150 ! fakesink > "$tmp/gst_dec" 2>&1 || true
gst_ended "$tmp/gst_dec" || { cat "$tmp/gst_dec"; fail "GStreamer did not decode 150 frames"; }
# (what rtspsrc says at its teardown after the EOS, such as a TEARDOWN it
# could not write to a server that dropped the player which stopped
# reading, is no decoding)
! sed '/^Got EOS from element "pipeline0"/q' "$tmp/gst_dec" | grep -E '^(ERROR|WARNING)' \
  || fail "GStreamer decodes with errors"

errs=$(timeout 120 ffmpeg -v error -rtsp_transport tcp -i "$url" -frames:v 150 -f null - 2>&1) \
  || fail "ffmpeg did not decode 150 frames: $errs"
[ -z "$errs" ] || fail "ffmpeg decodes the stream with errors: $(echo "$errs" | head -5)"
echo PASS
