#!/usr/bin/env bash
# The phone-app commands that reboot (11 format, 16 reset, 17 update), each
# on a board of its own: the client gets "OK", the board's stand-in reboot
# ends the board (status 99), and the board leaves behind what the command
# was for. The update runs on a 1 GB card: a few-byte archive needs no more
# than its size and a small margin, whatever the card.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- board:"; tail -40 "$out"; exit 1; }

run_case() {   # name [boardsim options]: runs AppReboot.<name> on a fresh board $b
  b=$tmp/$1
  local name=$1
  shift
  status=0
  "$build/bin/boardsim" run --board-dir "$b" "$@" -- "$build/bin/test_app_server" --gtest_filter="AppReboot.$name" \
    > "$out" 2>&1 || status=$?
  [ "$status" -eq 99 ] || fail "$name: board ended with $status, expected the reboot"
  in_out "answered OK" || fail "$name: no OK before the reboot"
  grep -q ' reboot reboot' "$b/run/journal" || fail "$name: no reboot in the journal"
}

run_case Format
[ -e "$b/home/formatsd" ] || fail "Format: /home/formatsd not made"

run_case Reset
cmp -s "$b/home/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "Reset: /home/cdr_syscfg.xml is not the default"
cmp -s "$b/cfg/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "Reset: /mnt/cfg/cdr_syscfg.xml is not the default"
awk '/ifconfig wlan0 down/ {d=NR} / reboot reboot/ {r=NR} END {exit !(d && r && d < r)}' "$b/run/journal" \
  || fail "Reset: the device shut-down did not run before the reboot"

run_case Update --card 1G
[ "$(cat "$b/card/app/version")" = v2 ] || fail "Update: archive not unpacked onto the card"
[ -e "$b/card/cdrfcimage.zip" ] && [ ! -e "$b/card/tmp/update.zip" ] || fail "Update: archive not moved"
echo "app reboot: ok"
