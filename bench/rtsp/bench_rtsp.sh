#!/usr/bin/env bash
# RTSP benchmark: tavrec's live stream against gst-rtsp-server serving the
# same H.264 stream (a copy of tavrec's live picture), side by side in one
# board, for 1 and 5 clients over TCP: frame delay (p50, p99; in excess of
# the quickest frame for both, and capture-to-last-packet for tavrec) and
# server CPU per client. Usage: bench/rtsp/bench_rtsp.sh [build] [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
secs=${2:-20}
tmp=$(mktemp -d)
b=$tmp/b
cleanup() { [ -n "${board:-}" ] && kill "$board" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
on_board() { "$build/bin/boardsim" exec --board-dir "$b" -- "$@"; }

"$build/bin/boardsim" run --board-dir "$b" --no-card -- /app/tavrec > "$tmp/out" 2>&1 &
board=$!
for _ in $(seq 600); do grep -q "rtsp server listen sucess" "$tmp/out" 2>/dev/null && break; sleep 0.1; done
# The copy also waits for the server to answer.
for _ in $(seq 30); do
  on_board ffprobe -v quiet -rtsp_transport tcp rtsp://127.0.0.1/live.sdp < /dev/null && break; sleep 1
done
on_board ffmpeg -v quiet -rtsp_transport tcp -i rtsp://127.0.0.1/live.sdp -t $((secs * 2 + 20)) -c copy -y /tmp/live.mkv
on_board /usr/bin/python3 -u "$here/gst_server.py" 8555 /tmp/live.mkv < /dev/null > "$tmp/gst" 2>&1 &
for _ in $(seq 600); do grep -q ready "$tmp/gst" 2>/dev/null && break; sleep 0.1; done

cpu_ticks() {  # pid -> utime + stime
  on_board cat "/proc/$1/stat" | awk '{print $14 + $15}'
}
tavrec=$(on_board pidof tavrec)
gst=$(on_board pgrep -f gst_server.py)
hz=$(getconf CLK_TCK)
base0=$(cpu_ticks "$tavrec"); sleep "$secs"; base1=$(cpu_ticks "$tavrec")
idle=$(( base1 - base0 ))

printf '%-16s %7s %s\n' server clients "result"
for n in 1 5; do
  for srv in tavrec gst; do
    if [ "$srv" = tavrec ]; then url=rtsp://127.0.0.1/live.sdp; pid=$tavrec; else url=rtsp://127.0.0.1:8555/live.sdp; pid=$gst; fi
    c0=$(cpu_ticks "$pid")
    res=$(on_board /usr/bin/python3 "$here/rtsp_clients.py" "$url" "$n" "$secs" < /dev/null)
    c1=$(cpu_ticks "$pid")
    used=$(( c1 - c0 ))
    [ "$srv" = tavrec ] && used=$(( used - idle ))
    cpu=$(awk -v u="$used" -v hz="$hz" -v s="$secs" -v n="$n" 'BEGIN {printf "%.2f", 100 * u / hz / s / n}')
    [ "$srv" = gst ] && res=$(echo "$res" | sed 's/ abs_p50.*//')
    printf '%-16s %7d %s cpu_per_client=%s%%\n' "$srv" "$n" "$res" "$cpu"
  done
done
