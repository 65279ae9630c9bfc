#!/usr/bin/env bash
# tavrec and the vehicle terminal on UART2: the factory-test lines of the
# bring-up, then the platform client's cases on the line (frames, the
# factory command, GPS and the clock, the requests behind an oversize and a
# short frame, an upload with a cancel while the link goes on answering,
# noise), then power loss runs the shut-down once and power back reboots.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -av '^[0-9a-f]\{40,\}$' "$out" | tail -40; echo "--- journal:"; tail -30 "$b/run/journal" 2>/dev/null; exit 1; }
in_log() { grep -qaF -- "$1" "$b/run/uart2.log" 2>/dev/null; }
count_journal() { grep -cF -- "$1" "$b/run/journal" || true; }

# Bluetooth on in the configuration, so its line is written too.
"$build/bin/boardsim" run --board-dir "$b" -- /bin/sh -c \
  "sed -i 's|<bluetooth>0</bluetooth>|<bluetooth>1</bluetooth>|' /home/cdr_syscfg.xml && exec /app/tavrec" \
  > "$out" 2>&1 &
board_pid=$!

# Written before any peer connects: the lines are in the board's UART log.
wait_for "$up_limit" in_log 'SD,OK' || fail "bring-up lines incomplete: $(cat -v "$b/run/uart2.log" 2>/dev/null)"
python3 - "$b/run/uart2.log" <<'PY' || fail "factory lines: $(cat -v "$b/run/uart2.log")"
import re, sys
got = open(sys.argv[1], "rb").read()
want = (rb"\$TEST,DEVICE,[A-Z]{4}_\d{5},021122334455,vs\.2\.1-11,20\d{12}\r\n\0"
        rb"\$TEST,LED,OPEN\r\n\0\$TEST,FM,OPEN\r\n\0\$TEST,BT,OPEN\r\n\0\$TEST,SD,OK\r\n\0")
sys.exit(0 if re.fullmatch(want, got) else 1)
PY

on_board python3 "$here/vehicle_platform_client.py" frames factory gps oversize short upload noise > "$tmp/client" 2>&1 \
  || fail "platform client: $(cat "$tmp/client")"
kill -0 "$board_pid" 2>/dev/null || fail "the board ended"

# Power loss: the shut-down steps once, in order; power back: reboot.
"$build/bin/boardctl" --board-dir "$b" usb off
wait_for "$up_limit" in_out "[cdr_device_deinit" || fail "shut-down did not finish"
"$build/bin/boardctl" --board-dir "$b" usb on
wait_for "$step_limit" bash -c "! kill -0 $board_pid 2>/dev/null" || fail "no reboot after power came back"
wait "$board_pid" || true
board_pid=
[ "$(count_journal 'ifconfig wlan0 down')" -eq 1 ] || fail "wlan0 taken down $(count_journal 'ifconfig wlan0 down') times"
[ "$(count_journal ' umount')" -eq 1 ] || fail "card unmounted $(count_journal ' umount') times"
awk '/usb off/ {off=NR} / speaker / {if (off && !spk) spk=NR} /ifconfig wlan0 down/ {down=NR}
     / umount/ {um=NR} / reboot/ {rb=NR}
     END {exit !(off && spk > off && down > off && um > down && rb > um)}' "$b/run/journal" \
  || fail "shut-down order in the journal"
echo "vehicle link: ok"
