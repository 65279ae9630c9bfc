#!/bin/sh
# Runs inside a board. With a factory default that does not load itself
# (broken or empty), an unusable live file is not replaced and the board is
# not rebooted: tavrec reports it and goes on to its wait, instead of
# rebooting into the same failure for ever.
set -eu
case=$1
case $case in
  broken) printf '<cdrConfig><cdrSystemCfg><name>ad' > /tmp/default.xml ;;
  empty)  : > /tmp/default.xml ;;
  *) echo "unknown case $case"; exit 2 ;;
esac
# /usr/cdr_syscfg.xml is a link to /tmp/default.xml on this board (its
# ctest entry lays it over /usr).
[ "$(readlink /usr/cdr_syscfg.xml)" = /tmp/default.xml ] || { echo "FAIL: /usr/cdr_syscfg.xml is not the test's"; exit 1; }
printf 'garbage' > /home/cdr_syscfg.xml

/app/tavrec > /tmp/out 2>&1 &
pid=$!
# Up to 300 s: a checked build on two busy cores takes about a minute.
for _ in $(seq 3000); do
  grep -q 'register g_stop_check_fun_callbak' /tmp/out && break
  sleep 0.1
done
kill "$pid"

fail() { echo "FAIL ($case): $*"; cat /tmp/out; cat /run/board/journal; exit 1; }
grep -q 'register g_stop_check_fun_callbak' /tmp/out || fail "tavrec did not reach its wait"
grep -q ' reboot' /run/board/journal && fail "the board was rebooted"
grep -q 'going on without configuration' /tmp/out || fail "the failure was not reported"
[ "$(cat /home/cdr_syscfg.xml)" = garbage ] || fail "the live file was replaced"
echo "default unusable ($case): ok"
