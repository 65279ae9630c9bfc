#!/usr/bin/env bash
# The vehicle platform's real-time requests end to end, tavrec on a board
# with the platform client on UART2 and the peers inside the board:
#  push       0x9101 (medium 1) pushes the live picture to gst-rtsp-server in
#             RECORD mode with Digest authentication and to ffmpeg
#             -rtsp_flags listen without; both received streams decode;
#             0x9102 command 0 stops each push (TEARDOWN, connection
#             closed); a refused server and an oversize request answer 1;
#             0x9101 (medium 2) posts the photo as a multipart form whose
#             EXIF holds the GPS fix fed on the line; the push password
#             never reaches the board's output.
#  keepalive  a push without the platform's keep-alive ends at the second
#             45-s period.
set -euo pipefail
build=$1
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -av '^[0-9a-f]\{40,\}$' "$out" | tail -60; exit 1; }
in_log() { grep -qaF -- "$1" "$b/run/uart2.log" 2>/dev/null; }
in_file() { grep -qaF -- "$2" "$1" 2>/dev/null; }
client() { on_board python3 "$here/vehicle_av_client.py" "$@"; }
# Frames decoded without errors from a file inside the board, or -1.
frames() {
  local errs n
  errs=$(on_board ffmpeg -v error -i "$1" -f null - 2>&1) || { echo -1; return; }
  [ -z "$errs" ] || { echo "decode errors: $errs" >&2; echo -1; return; }
  n=$(on_board ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$1")
  echo "${n:-0}"
}
file_size() { on_board stat -c %s "$1" 2>/dev/null || echo 0; }
grows_past() { [ "$(file_size "$1")" -gt "$2" ]; }
listening() { on_board grep -qi " 0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp; }

user=cam
pass=Pw5ecret77
"$build/bin/boardsim" run --board-dir "$b" --card 2G -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_log 'SD,OK' || fail "the vehicle link did not come up"
wait_for "$up_limit" in_out "rtsp server listen sucess" || fail "the recorder did not start"

# gst-rtsp-server with Digest: the push starts, frames arrive, 0x9102 ends it.
gst_server() {  # log file
  on_board /usr/bin/python3 "$here/push_server.py" "$user" "$pass" /tmp/gst.h264 > "$1" 2>&1 &
  wait_for "$step_limit" bash -c "head -1 '$1' | grep -q '^[0-9]'" || fail "gst-rtsp-server did not start: $(cat "$1")"
  head -1 "$1"
}
gst_log=$tmp/gst.log
port=$(gst_server "$gst_log")
url="rtsp://$user:$pass@127.0.0.1:$port/push"

if [ "$mode" = keepalive ]; then
  [ "$(client av 1 1 1 "$url")" = 0 ] || fail "the push to gst-rtsp-server did not start"
  # Two periods of 45 s without keep-alive, then the TEARDOWN.
  wait_for 200 in_file "$gst_log" TEARDOWN || fail "no TEARDOWN after two periods without keep-alive"
  [ "$(count_out "check active time..")" -ge 2 ] || fail "fewer than two keep-alive periods counted"
  wait_for "$step_limit" in_file "$gst_log" closed || fail "the connection stayed open after TEARDOWN"
  echo "vehicle push keep-alive: ok"
  exit 0
fi

[ "$(client av 1 1 1 "$url")" = 0 ] || fail "the push to gst-rtsp-server did not start"
# A second request while the push runs starts nothing and only keeps it alive.
[ "$(client av 2 1 1 "$url")" = 0 ] || fail "a keep-alive 0x9101 during the push"
[ "$(count_out "connect ok")" = 1 ] || fail "a second connection for the keep-alive request"
wait_for "$step_limit" grows_past /tmp/gst.h264 200000 || fail "gst-rtsp-server received too little: $(file_size /tmp/gst.h264)"
[ "$(client control 3 127)" = 0 ] || fail "0x9102 keep-alive"
[ "$(client control 4 0)" = 0 ] || fail "0x9102 stop"
wait_for "$step_limit" in_file "$gst_log" TEARDOWN || fail "gst-rtsp-server saw no TEARDOWN"
wait_for "$step_limit" in_file "$gst_log" closed || fail "the push connection stayed open"
n=$(frames /tmp/gst.h264)
[ "$n" -ge 30 ] || fail "gst-rtsp-server's stream decodes to $n frames"

# ffmpeg as the RECORD server, no authentication.
ff_port=8555
on_board ffmpeg -v error -rtsp_flags listen -i "rtsp://127.0.0.1:$ff_port/live" -map 0:v -c copy -y /tmp/ff.mp4 \
  > "$tmp/ff.log" 2>&1 &
ff_pid=$!
wait_for "$step_limit" listening "$ff_port" || fail "ffmpeg did not listen"
[ "$(client av 5 1 1 "rtsp://127.0.0.1:$ff_port/live")" = 0 ] || fail "the push to ffmpeg did not start: $(cat "$tmp/ff.log")"
wait_for "$step_limit" grows_past /tmp/ff.mp4 100000 || fail "ffmpeg received too little"
[ "$(client control 6 0)" = 0 ] || fail "0x9102 stop of the ffmpeg push"
wait_for "$step_limit" bash -c "! kill -0 $ff_pid 2>/dev/null" || fail "ffmpeg did not end after the TEARDOWN"
n=$(frames /tmp/ff.mp4)
[ "$n" -ge 30 ] || fail "ffmpeg's copy decodes to $n frames: $(cat "$tmp/ff.log")"

# Refused: nobody listens; a wrong password; an address text longer than
# the frame holds.
[ "$(client av 7 1 1 "rtsp://127.0.0.1:1/x")" = 1 ] || fail "a refused connection did not answer 1"
[ "$(client av 8 1 1 "rtsp://$user:wrong@127.0.0.1:$port/push")" = 1 ] || fail "a wrong password did not answer 1"
[ "$(client av-len 9 250)" = 1 ] || fail "an oversize address text did not answer 1"

# The photo: posted as a form to a local HTTP server, EXIF from the fix.
client rmc '$GPRMC,083559.00,A,2232.1234,N,11404.5678,E,10.0,45.5,010524,,,A*5C'
on_board mkdir -p /tmp/forms
on_board python3 "$here/../net/upload_server.py" /tmp/forms > "$tmp/http.log" 2>&1 &
wait_for "$step_limit" bash -c "head -1 '$tmp/http.log' | grep -q '^[0-9]'" || fail "the HTTP server did not start"
http_port=$(head -1 "$tmp/http.log")
wait_for "$step_limit" grep -qF 'date -s' "$b/run/journal" || fail "the GPS fix was not taken"
[ "$(client av 10 2 1 "http://u:$pass@127.0.0.1:$http_port/form/pic")" = 0 ] || fail "the photo post answered a failure"
on_board python3 - <<'PY' || fail "the posted form holds no JPEG"
import email.parser, email.policy
raw = open("/tmp/forms/pic.form", "rb").read()
ctype = open("/tmp/forms/pic.type").read()
msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + raw)
parts = [p for p in msg.iter_parts() if p.get_filename()]
data = parts[0].get_payload(decode=True)
assert data[:2] == b"\xff\xd8", data[:4]
open("/tmp/forms/pic.jpg", "wb").write(data)
PY
gps=$(on_board exiftool -n -S -GPSLatitude -GPSLongitude -GPSLatitudeRef -GPSLongitudeRef /tmp/forms/pic.jpg)
# 22 deg 32.1234 min N, 114 deg 4.5678 min E, kept in whole seconds.
echo "$gps" | awk '/^GPSLatitude:/ {lat=$2} /^GPSLongitude:/ {lon=$2} /^GPSLatitudeRef:/ {ns=$2}
  /^GPSLongitudeRef:/ {ew=$2} END {exit !(ns == "N" && ew == "E" && lat > 22.5352 && lat < 22.5354 &&
  lon > 114.0760 && lon < 114.0762)}' \
  || fail "EXIF of the posted photo: $gps"
[ "$(client av 11 2 1 "http://127.0.0.1:1/form/none")" = 1 ] || fail "a failed photo post did not answer 1"
long="http://127.0.0.1:$http_port/$(head -c 190 /dev/zero | tr '\0' a)"
[ "$(client av 12 2 1 "$long")" = 1 ] || fail "a photo URL of ${#long} characters did not answer 1"

# The password never reaches the board's output.
! grep -qaF -- "$pass" "$out" || fail "the password is in the board's output: $(grep -aF -- "$pass" "$out" | head -3)"
grep -qaF "rtsp://***:***@127.0.0.1:$port/push" "$out" || fail "the push URL was not shown masked"
echo "vehicle push: ok"
