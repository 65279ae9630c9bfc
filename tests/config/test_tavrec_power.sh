#!/usr/bin/env bash
# tavrec on a board with the default configuration: it writes the device
# information into the configuration file and both copies, waits while USB
# power is present, runs the shut-down when the power goes, and reboots the
# board when the power comes back.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; tail -30 "$out"; echo "--- journal:"; tail -20 "$b/run/journal" 2>/dev/null; exit 1; }
in_journal() { grep -qF -- "$1" "$b/run/journal" 2>/dev/null; }
item() { python3 - "$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
el = root.find(".//" + sys.argv[2])
print(el.text if el is not None and el.text else "")
PY
}

"$build/bin/boardsim" run --board-dir "$b" -- /app/tavrec > "$out" 2>&1 &
board_pid=$!

# The power check registers its callback last: from then on main waits.
wait_for "$up_limit" in_out "register g_stop_check_fun_callbak" || fail "tavrec did not reach the wait"
cfg=$b/home/cdr_syscfg.xml
sn=$(python3 -c 'import sys; m=sys.argv[1].split(":"); print("".join(m[1:]).upper())' 02:11:22:33:44:55)
[ "$(item "$cfg" cdrSystemInfomation/cdrDeviceSN)" = "$sn" ] || fail "device serial not $sn"
[ "$(item "$cfg" cdrSystemInfomation/cdrSoftwareVersion)" = "vs.2.1-11" ] || fail "software version"
[ "$(item "$cfg" cdrSystemInfomation/cdrHardwareVersion)" = "vh.1.1" ] || fail "hardware version"
bt=$(item "$cfg" cdrSystemInfomation/cdrBuildTime)
[[ "$bt" =~ ^[A-Z][a-z]{2}\ [\ 1-3][0-9]\ [0-9]{4}\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] || fail "build time '$bt'"
start=$(item "$cfg" systemstarttime)
[[ "$start" =~ ^[0-9]{14}$ ]] || fail "start time '$start'"
# Seconds of the clock (the texts' difference jumps at a minute's or an
# hour's turn).
start_s=$(date -u -d "${start:0:8} ${start:8:2}:${start:10:2}:${start:12:2}" +%s) || fail "start time '$start'"
now_s=$(date -u +%s)
[ $(( now_s - start_s )) -ge 0 ] && [ $(( now_s - start_s )) -le $(( up_limit + step_limit )) ] ||
  fail "start time '$start' ($(( now_s - start_s )) s before now)"
cmp -s "$cfg" "$b/cfg/cdr_syscfg.xml" || fail "/mnt/cfg copy differs"
on_board cat /mnt/mmc/tmp/cdr_syscfg.xml > "$tmp/card_copy"
cmp -s "$cfg" "$tmp/card_copy" || fail "/mnt/mmc/tmp copy differs"

# Power off: the banner, the shut-down steps, and no reboot while it is off.
"$build/bin/boardctl" --board-dir "$b" usb off
wait_for "$step_limit" in_out "CDR USB POWER OFF" || fail "no power-off banner"
wait_for "$step_limit" in_out "[cdr_device_deinit" || fail "shut-down did not finish"
in_journal "ifconfig wlan0 down" || fail "wlan0 not taken down"
sleep 1.5
kill -0 "$board_pid" 2>/dev/null || fail "board ended while the power was off"
in_journal "reboot" && fail "rebooted while the power was off"

# Power back: reboot.
"$build/bin/boardctl" --board-dir "$b" usb on
status=0
wait_for "$step_limit" bash -c "! kill -0 $board_pid 2>/dev/null" || fail "no reboot after power came back"
wait "$board_pid" || status=$?
board_pid=
[ "$status" -eq 99 ] || fail "board ended with $status, expected the reboot status 99"
in_out "reboot system" || fail "no 'reboot system' line"
awk '/ifconfig wlan0 down/ {down=NR} / reboot/ {if (down) ok=1} END {exit !ok}' "$b/run/journal" \
  || fail "reboot not after the shut-down in the journal"
echo "tavrec power: ok"
