#!/usr/bin/env bash
# tavguard with a stand-in recorder (standin_tavrec.sh) that ends at once,
# alternately with exit code 1 and 10: every exit restarts it, only the abnormal ones are
# reported, and the 200th exit restores the default configuration and
# reboots the board.
set -euo pipefail
build=$1
src=$2
board=$(mktemp -d)
trap 'rm -rf "$board"' EXIT


status=0
"$build/bin/boardsim" run --board-dir "$board/b" -- \
  /bin/sh -c "cp $src/standin_tavrec.sh /app/tavrec && exec /app/tavguard" > "$board/out" 2>&1 || status=$?

fail() { echo "FAIL: $*"; tail -20 "$board/out"; exit 1; }
[ "$status" -eq 99 ] || fail "board ended with $status, expected the reboot status 99"
[ "$(grep -c 'tavrec has exit ! the return value is' "$board/out")" -eq 200 ] || fail "not 200 exits"
[ "$(grep -c 'Non-normal exit the  !' "$board/out")" -eq 100 ] || fail "abnormal-exit lines"
grep -q 'the return value is 2560' "$board/out" || fail "exit code 10 status not printed raw"
[ "$(grep -c '============tavrec Start !=================' "$board/out")" -eq 200 ] || fail "start lines"
grep -q ' reboot' "$board/b/run/journal" || fail "no reboot in the journal"
cmp -s "$board/b/home/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "configuration not restored in /home"
cmp -s "$board/b/cfg/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "configuration not restored in /mnt/cfg"
echo "tavguard: ok"
