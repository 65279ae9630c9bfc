#!/bin/sh
# A recorder that ends at once: exit code 1 and 10 alternately. Its first run
# breaks the live configuration, which the launcher's restore must repair.
n=$(cat /tmp/exits 2>/dev/null || echo 0)
n=$((n + 1))
echo $n > /tmp/exits
[ $n -eq 1 ] && echo "broken" > /home/cdr_syscfg.xml
[ $((n % 2)) -eq 0 ] && exit 10
exit 1
