#!/usr/bin/env bash
# Memory of the recorder after collisions: tavrec (under tavguard) on a
# board of its own with a card, a shock every time the clip of the one
# before is in GVIDEO and the segments have moved on, and tavrec's resident
# memory (VmRSS, of it anonymous RssAnon) and thread count read from
# /proc inside the board: before the first shock and after 1, 3 and 10
# (or SHOCKS) shocks. Run by hand:
#   bench/record/bench_shock_memory.sh [BUILD_DIR (build)] [SHOCKS (10)]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shocks=${2:-10}
source "$(dirname "$0")/../../tests/support/board_test_lib.sh"
"$build/bin/boardsim" run --board-dir "$b" --card 2G -- /app/tavguard > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || { echo "no recording"; exit 1; }
tavrec_pid() {
  on_board /bin/sh -c 'for p in /proc/[0-9]*; do [ "$(cat $p/comm 2>/dev/null)" = tavrec ] && echo ${p#/proc/}; done; true' |
    head -1
}
figures() {   # resident memory, anonymous part (KiB) and threads
  on_board /bin/sh -c "sed -n 's/^\(VmRSS\|RssAnon\|Threads\):[[:space:]]*\([0-9]*\).*/\2/p' /proc/$1/status" |
    tr '\n' ' '
}
clips() { on_board /bin/sh -c 'ls /mnt/mmc/GVIDEO/ | grep -c "mp4$"' || true; }
# the recorder settled: its first segment 20 s on
sleep 20
pid=$(tavrec_pid)
read -r rss anon threads <<< "$(figures "$pid")"
echo "before the first shock: resident $(( rss / 1024 )) MiB (anonymous $(( anon / 1024 )) MiB), $threads threads"
start=$rss
for i in $(seq "$shocks"); do
  n=$(clips)
  "$build/bin/boardctl" --board-dir "$b" accel -96 0 0 400 > /dev/null
  wait_for "$step_limit" eval '[ "$(clips)" -gt "$n" ]' || { echo "shock $i: no clip"; exit 1; }
  sleep 5
  [ "$(tavrec_pid)" = "$pid" ] || { echo "shock $i: tavrec was started again"; exit 1; }
  read -r rss anon threads <<< "$(figures "$pid")"
  echo "after $i shock(s): resident $(( rss / 1024 )) MiB (anonymous $(( anon / 1024 )) MiB), $threads threads," \
       "+$(( (rss - start) / 1024 )) MiB"
  case $i in 1 | 3 | 10) echo "must-show: resident memory after $i shock(s) $(( rss / 1024 )) MiB" \
                              "($(( (rss - start) / 1024 )) MiB over the start)" ;; esac
done
