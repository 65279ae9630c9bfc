#!/usr/bin/env bash
# tavrec on a board with a card: the recording LED blinks its pattern;
# holding the reset key writes its test line, plays "reset", restores the
# default configuration, runs the shut-down and reboots, in that order.
# Then a board without a card: the LED blinks the no-card pattern.
set -euo pipefail
build=$1
here=$(dirname "$0")
source "$here/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; tail -30 "$out"; echo "--- journal:"; tail -30 "$b/run/journal" 2>/dev/null; exit 1; }
led() { "$here/led_pattern.py" "$b/run/journal" GPIO6_6 "$1"; }

"$build/bin/boardsim" run --board-dir "$b" -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "register g_key_check_fun_callbak" || fail "tavrec did not finish its bring-up"
wait_for "$step_limit" led 5 || fail "no recording pattern on GPIO6_6"

# A setting changed since the start; the reset brings the default back.
sed -i 's|<fmFrequency>[0-9]*</fmFrequency>|<fmFrequency>875</fmFrequency>|' "$b/home/cdr_syscfg.xml"
cmp -s "$b/home/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" && fail "the setting did not change"

"$build/bin/boardctl" --board-dir "$b" key down
status=0
wait_for "$up_limit" bash -c "! kill -0 $board_pid 2>/dev/null" || fail "no reboot after the key was held"
wait "$board_pid" || status=$?
board_pid=
[ "$status" -eq 99 ] || fail "board ended with $status, expected the reboot status 99"
grep -qaF '$TEST,RESETKEY,TRIGGER' "$b/run/uart2.log" || fail "no RESETKEY line on UART2"
in_out "key press down." || fail "no 'key press down.' line"
in_out "cdr_system_reset" || fail "the reset did not run"
cmp -s "$b/home/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "default configuration not restored"
cmp -s "$b/cfg/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "default not restored in /mnt/cfg"
awk '/boardctl key down/ {k=NR} /ifconfig wlan0 down/ {if (k) d=NR} / reboot reboot/ {if (d) r=NR}
     END {exit !(k && d && r)}' "$b/run/journal" || fail "key, shut-down and reboot not in order in the journal"

# No card: the no-card pattern.
rm -rf "$b"
"$build/bin/boardsim" run --board-dir "$b" --no-card -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "register g_key_check_fun_callbak" || fail "tavrec (no card) did not finish its bring-up"
wait_for "$step_limit" led 1 || fail "no no-card pattern on GPIO6_6"
led 5 && fail "recording pattern without a card"
echo "tavrec reset key and LEDs: ok"
