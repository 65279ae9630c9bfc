#!/usr/bin/env bash
# The card's count of its room against the size of its tree: for 10,
# 10,000 and 200,000 empty files made on the host in DIR/card before the
# board starts, a board whose card holds them is measured twice:
#  - idle: statvfs on /mnt/mmc ten times a second inside the board
#    (p50, p99, max) and the card server's CPU meanwhile (% of one core:
#    what counting the tree costs it);
#  - recording: the same beside the recorder (bench_recorder, tavrec's
#    main on two cores), the server's CPU now with the recorder's writes,
#    and the recorder's video frames written per minute.
# Run by hand (about a minute and a half per size on an idle machine):
#   bench/board/bench_card_count.sh [BUILD_DIR (build)] [SECONDS (30)] [SIZES ("10 10000 200000")]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-30}
sizes=${3:-"10 10000 200000"}
boardsim=$build/bin/boardsim

scratch=$(mktemp -d /tmp/bench-card-count.XXXXXX)
board_pid=
cleanup() {
  if [ -n "$board_pid" ]; then
    "$boardsim" exec --board-dir "$scratch/b" -- touch /tmp/stop 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# statvfs for SECONDS, ten times a second, and the card server's CPU over
# the same time; run inside the board.
sampler='
import os, sys, time
secs = float(sys.argv[1])
def server_ticks():
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                if open("/proc/%s/comm" % p).read().strip() == "card":
                    f = open("/proc/%s/stat" % p).read().rsplit(")", 1)[1].split()
                    return int(f[11]) + int(f[12])
            except OSError:
                pass
    return 0
hz = os.sysconf("SC_CLK_TCK")
t0, c0 = time.monotonic(), server_ticks()
lat = []
while time.monotonic() - t0 < secs:
    t = time.monotonic()
    os.statvfs("/mnt/mmc")
    lat.append((time.monotonic() - t) * 1000)
    time.sleep(max(0, 0.1 - (time.monotonic() - t)))
wall, cpu = time.monotonic() - t0, (server_ticks() - c0) / hz
lat.sort()
print("%d calls: p50 %.2f ms, p99 %.2f ms, max %.2f ms; card server %.2f %% of a core" %
      (len(lat), lat[len(lat) // 2], lat[int(len(lat) * 0.99)], lat[-1], 100 * cpu / wall))
'

on_board() { "$boardsim" exec --board-dir "$scratch/b" -- "$@"; }

for n in $sizes; do
  rm -rf "$scratch/b"
  mkdir -p "$scratch/b/card"
  python3 - "$scratch/b/card/many" "$n" <<'PY'
import os, sys
top, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = "%s/%04d" % (top, i // 1000)
    if i % 1000 == 0:
        os.makedirs(d, exist_ok=True)
    os.close(os.open("%s/%06d" % (d, i), os.O_CREAT | os.O_WRONLY, 0o644))
PY
  "$boardsim" run --board-dir "$scratch/b" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.2; done' \
    > "$scratch/board.out" 2>&1 &
  board_pid=$!
  for _ in $(seq 1200); do [ -e "$scratch/b/init.pid" ] && break; sleep 0.1; done
  [ -e "$scratch/b/init.pid" ] || { echo "the board did not start: $(cat "$scratch/board.out")"; exit 1; }

  on_board mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/
  idle=$(on_board python3 -c "$sampler" "$seconds")
  on_board umount /mnt/mmc

  on_board "$build/bin/bench_recorder" "$seconds" > "$scratch/rec.out" 2>&1 &
  rec_pid=$!
  for _ in $(seq 1200); do on_board mountpoint -q /mnt/mmc && break; sleep 0.1; done
  busy=$(on_board python3 -c "$sampler" "$seconds")
  wait "$rec_pid" || { echo "bench_recorder failed: $(cat "$scratch/rec.out")"; exit 1; }
  per_s=$(sed -n 's/.*capture to written, [0-9]* video frames (\([0-9.]*\)\/s).*/\1/p' "$scratch/rec.out")
  on_board touch /tmp/stop
  wait "$board_pid" || true
  board_pid=

  printf '%d entries on the card\n' "$n"
  printf '  idle:      statvfs %s\n' "$idle"
  printf '  recording: statvfs %s\n' "$busy"
  printf '  recorder:  %s video frames written per minute\n' "$(awk -v s="$per_s" 'BEGIN { printf "%.0f", s * 60 }')"
  echo "must-show: $n entries: statvfs $busy; $(awk -v s="$per_s" 'BEGIN { printf "%.0f", s * 60 }') frames written per minute"
done
