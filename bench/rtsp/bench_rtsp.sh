#!/usr/bin/env bash
# RTSP benchmark, in two parts, each ending with must-show lines that state
# the goal and whether it holds:
#  1. bench_rtsp inside a board: the server's sender in process with one
#     client (TCP, then UDP), enqueue-to-last-packet and capture-to-last-
#     packet delays on one clock (see bench_rtsp.cpp).
#  2. tavrec's live stream against gst-rtsp-server serving the same H.264
#     stream (a copy of tavrec's live picture), side by side in one board.
#     The live stream serves one client at a time, so one client over TCP
#     each: CPU time per delivered frame of each server (tavrec's without
#     the simulated platform's threads, which stand in for the board's
#     encoder, and less what it spends with nobody watching), and the
#     frame delay in excess of the quickest frame, on the client's clock
#     alone.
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
"$build/bin/boardsim" run --board-dir "$b" --no-card -- /app/tavrec > "$tmp/out" 2>&1 &
board=$!
for _ in $(seq 600); do grep -q "rtsp server listen sucess" "$tmp/out" 2>/dev/null && break; sleep 0.1; done
# The copy also waits for the server to answer.
for _ in $(seq 30); do
  on_board ffprobe -v quiet -rtsp_transport tcp rtsp://127.0.0.1/live.sdp < /dev/null && break; sleep 1
done
on_board ffmpeg -v quiet -rtsp_transport tcp -i rtsp://127.0.0.1/live.sdp -t $((secs + 20)) -c copy -y /tmp/live.mkv
on_board /usr/bin/python3 -u "$here/gst_server.py" 8555 /tmp/live.mkv < /dev/null > "$tmp/gst" 2>&1 &
for _ in $(seq 600); do grep -q ready "$tmp/gst" 2>/dev/null && break; sleep 0.1; done

# CPU ticks (utime + stime) of a server with nobody watching, less those
# of its threads named sim_*: in tavrec these are the simulated platform's
# sensor, encoders and microphone, which stand in for the board's hardware
# (the live picture's H.264 encoding among them), while gst-rtsp-server
# serves a stream already encoded. rtsp_clients.py takes the same figure
# over the steady part of its play (session set-up and tear-down left out,
# for both servers alike).
cpu_ticks() {  # pid -> server ticks
  on_board sh -c 'cat /proc/$1/stat; for t in /proc/$1/task/*; do
      case $(cat $t/comm) in sim_*) cat $t/stat;; esac; done' sh "$1" |
    awk 'NR == 1 {total = $14 + $15; next} {sim += $14 + $15} END {print total - sim}'
}
tavrec=$(on_board pidof tavrec)
gst=$(on_board pgrep -f gst_server.py)
hz=$(getconf CLK_TCK)
declare -A idle per_frame
for pid in "$tavrec" "$gst"; do idle[$pid]=$(cpu_ticks "$pid"); done
sleep "$secs"
for pid in "$tavrec" "$gst"; do idle[$pid]=$(( $(cpu_ticks "$pid") - ${idle[$pid]} )); done

printf '%-16s %s\n' server result
for srv in tavrec gst; do
  if [ "$srv" = tavrec ]; then url=rtsp://127.0.0.1/live.sdp; pid=$tavrec; else url=rtsp://127.0.0.1:8555/live.sdp; pid=$gst; fi
  res=$(on_board /usr/bin/python3 "$here/rtsp_clients.py" "$url" 1 "$secs" "$pid" < /dev/null)
  field() { echo "$res" | sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
  # The window's ticks less the idle rate over the window, per frame in it.
  per_frame[$srv]=$(awk -v u="$(field window_ticks)" -v s="$(field window_s)" -v f="$(field window_frames)" \
      -v i="${idle[$pid]}" -v secs="$secs" -v hz="$hz" \
      'BEGIN {printf "%.3f", (f > 0 ? 1000 * (u - i * s / secs) / hz / f : 0)}')
  printf '%-16s %s idle_ticks=%s cpu_per_frame=%sms\n' "$srv" "$res" "${idle[$pid]}" "${per_frame[$srv]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
grep '^must-show:' "$tmp/inproc" || true
holds=$(awk -v t="${per_frame[tavrec]}" -v g="${per_frame[gst]}" 'BEGIN {print ((t > 0 && t <= g) ? "holds" : "does not hold")}')
echo "must-show: CPU per delivered frame, one client (goal: tavrec at most gst-rtsp-server's): tavrec ${per_frame[tavrec]} ms, gst-rtsp-server ${per_frame[gst]} ms: $holds"
