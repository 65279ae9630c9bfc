#!/usr/bin/env bash
# tavrec with an unusable live configuration (corrupt, empty or missing):
# the default goes into /home/ and /mnt/cfg/ and the board reboots.
set -euo pipefail
build=$1
case=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
b=$tmp/b

case $case in
  corrupt) spoil='printf "<cdrConfig><cdrSystemCfg><name>ad" > /home/cdr_syscfg.xml' ;;
  empty)   spoil=': > /home/cdr_syscfg.xml' ;;
  missing) spoil='rm -f /home/cdr_syscfg.xml' ;;
  *) echo "unknown case $case"; exit 2 ;;
esac

status=0
# Up to 300 s: a checked build on two busy cores takes about a minute to
# come this far.
timeout 300 "$build/bin/boardsim" run --board-dir "$b" -- \
  /bin/sh -c "$spoil; echo stale > /mnt/cfg/cdr_syscfg.xml; exec /app/tavrec" > "$tmp/out" 2>&1 || status=$?

fail() { echo "FAIL ($case): $*"; tail -20 "$tmp/out"; exit 1; }
[ "$status" -eq 99 ] || fail "board ended with $status, expected the reboot status 99"
grep -q ' reboot' "$b/run/journal" || fail "no reboot in the journal"
cmp -s "$b/home/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "default not restored in /home"
cmp -s "$b/cfg/cdr_syscfg.xml" "$build/board/usr/cdr_syscfg.xml" || fail "default not restored in /mnt/cfg"
echo "tavrec restore ($case): ok"
