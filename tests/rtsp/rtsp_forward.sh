#!/usr/bin/env bash
# boardsim run --forward: ffprobe on the host reads tavrec's live stream
# through a forwarded loopback port (RTSP over TCP), and the forward is
# gone with the board.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -30; exit 1; }
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"$build/bin/boardsim" run --board-dir "$b" --no-card --forward "$port:554" -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "rtsp server listen sucess" || fail "the RTSP server did not start"
got=$(ffprobe -v error -rtsp_transport tcp -select_streams v -show_entries stream=codec_name,width,height \
  -of default=nw=1 "rtsp://127.0.0.1:$port/live.sdp" 2>&1 | grep -v getaddrinfo | tr '\n' ' ')
[ "$got" = "codec_name=h264 width=640 height=480 " ] || fail "ffprobe through the forward: $got"
kill "$board_pid"; wait "$board_pid" || true; board_pid=
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then fail "the forward outlived the board"; fi
echo PASS
