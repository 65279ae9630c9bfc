#!/usr/bin/env bash
# RTSP benchmark, in two parts, each ending with must-show lines that state
# the goal and whether it holds:
#  1. bench_rtsp inside a board: the server's sender in process with one
#     client (TCP, then UDP), enqueue-to-last-packet and capture-to-last-
#     packet delays on one clock (see bench_rtsp.cpp).
#  2. tavrec's live stream against gst-rtsp-server serving the same H.264
#     stream (a copy of tavrec's live picture), side by side in one board.
#     The live stream serves one client at a time, so one client over TCP
#     each: CPU time per delivered frame of each server over the steady
#     part of the play (session set-up and tear-down left out for both),
#     and the frame delay in excess of the quickest frame, on the client's
#     clock alone. For tavrec, the CPU of its RTSP server's threads and the
#     live thread that feeds them: tavrec runs with a preloaded library
#     that names its threads by their start routines, whose addresses nm
#     gives. Its other threads are the recorder's own work and the
#     simulated platform (standing in for the board's encoder hardware);
#     gst-rtsp-server serves a stream already encoded, with the whole of
#     its process counted.
# The machine's load average is printed with the figures.
# Usage: bench/rtsp/bench_rtsp.sh [build] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
secs=${2:-20}
tmp=$(mktemp -d)
b=$tmp/b
cleanup() { [ -n "${board:-}" ] && kill "$board" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
on_board() { "$build/bin/boardsim" exec --board-dir "$b" -- "$@"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
echo "== 1. the sender in process"
"$build/bin/boardsim" run --no-card -- "$build/bin/bench_rtsp" "$secs" | tee "$tmp/inproc"

echo "== 2. tavrec against gst-rtsp-server, one client each"
"$build/bin/boardsim" run --board-dir "$b" --no-card -- \
  env LD_PRELOAD="$build/lib/libthread_names_preload.so" /app/tavrec > "$tmp/out" 2>&1 &
board=$!
for _ in $(seq 600); do grep -q "rtsp server listen sucess" "$tmp/out" 2>/dev/null && break; sleep 0.1; done
# The copy also waits for the server to answer.
for _ in $(seq 30); do
  on_board ffprobe -v quiet -rtsp_transport tcp rtsp://127.0.0.1/live.sdp < /dev/null && break; sleep 1
done
on_board ffmpeg -v quiet -rtsp_transport tcp -i rtsp://127.0.0.1/live.sdp -t $((secs + 20)) -c copy -y /tmp/live.mkv
on_board /usr/bin/python3 -u "$here/gst_server.py" 8555 /tmp/live.mkv < /dev/null > "$tmp/gst" 2>&1 &
for _ in $(seq 600); do grep -q ready "$tmp/gst" 2>/dev/null && break; sleep 0.1; done

# The thread names of tavrec's RTSP server: the request, accept, server,
# sender, RTP and RTCP threads of librtsp, and the live thread.
server_threads=$(nm -C --defined-only "$build/bin/tavrec" |
  awk 'NF == 3 && $2 ~ /^[Tt]$/ && $3 ~ /^((vd_rtsp|vd_rtcp|vd_rtp)[a-z_]*|rtp_send_form_stream_func|rtp_rtcp_init|cdr_live_thread_pro)\(void\*\)$/ {
         sub(/^0+/, "", $1); printf "%sf%s", sep, $1; sep = "," }')
tavrec=$(on_board pidof tavrec)
gst=$(on_board pgrep -f gst_server.py)
hz=$(getconf CLK_TCK)
declare -A per_frame

printf '%-16s %s\n' server result
for srv in tavrec gst; do
  if [ "$srv" = tavrec ]; then url=rtsp://127.0.0.1/live.sdp; pid=$tavrec; names=$server_threads
  else url=rtsp://127.0.0.1:8555/live.sdp; pid=$gst; names=; fi
  res=$(on_board /usr/bin/python3 "$here/rtsp_clients.py" "$url" 1 "$secs" "$pid" "$names" < /dev/null)
  field() { echo "$res" | sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
  per_frame[$srv]=$(awk -v u="$(field window_ticks)" -v f="$(field window_frames)" -v hz="$hz" \
      'BEGIN {printf "%.3f", (f > 0 ? 1000 * u / hz / f : 0)}')
  printf '%-16s %s cpu_per_frame=%sms\n' "$srv" "$res" "${per_frame[$srv]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
grep '^must-show:' "$tmp/inproc" || true
holds=$(awk -v t="${per_frame[tavrec]}" -v g="${per_frame[gst]}" 'BEGIN {print ((t > 0 && t <= g) ? "holds" : "does not hold")}')
echo "must-show: CPU per delivered frame, one client (goal: tavrec at most gst-rtsp-server's): tavrec ${per_frame[tavrec]} ms, gst-rtsp-server ${per_frame[gst]} ms: $holds"
