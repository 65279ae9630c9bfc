#!/usr/bin/env bash
# The board sandbox seen from the host: what a board has inside, and that
# nothing done inside reaches the host's clock, processes, network or files.
#
# usage: test_sandbox.sh BUILD_DIR SOURCE_DIR CASE
set -uo pipefail

BUILD=$1
SRC=$2
CASE=$3
BOARDSIM=$BUILD/bin/boardsim
BOARDCTL=$BUILD/bin/boardctl

SCRATCH=$(mktemp -d /tmp/board-test.XXXXXX)
cleanup() {
    [ -n "${BG:-}" ] && kill "$BG" 2>/dev/null
    rm -rf "$SCRATCH"
    [ -n "${SENTINEL:-}" ] && rm -f "$SENTINEL"
}
trap cleanup EXIT

fail() { echo "FAIL [$CASE]: $*" >&2; exit 1; }
pass() { echo "PASS [$CASE]"; exit 0; }
# Output is matched from a here-string, not through `echo | grep -q`: grep
# leaves at its first match, and an echo that still has lines to write
# then dies of SIGPIPE, which pipefail reports as the pipe failing.

# Runs a board; its status in $st.
board() { "$BOARDSIM" "$@"; st=$?; }

# Waits up to a minute for a file (a board's boot on a busy machine, in a
# checked build, takes seconds).
wait_for_file() {
    for _ in $(seq 1200); do [ -e "$1" ] && return 0; sleep 0.05; done
    return 1
}

case $CASE in
paths)
    tavguard_expect=absent
    [ -x "$BUILD/bin/tavguard" ] && tavguard_expect=present
    board run -- sh -c '
        set -e
        for d in /mnt/mmc /mnt/cfg /home/audiofile /app/wifi /tmp /run/board /proc/self /sys/class/net/wlan0 '"$SRC"' '"$BUILD"'/bin; do
            test -d "$d" || { echo "missing dir $d"; exit 1; }
        done
        for f in /home/cdr_syscfg.xml /usr/cdr_syscfg.xml /usr/lib/ziku/ASC16 /usr/lib/ziku/ASC32 \
                 /usr/ico/logo_219_96.bmp /usr/ico/logo_110_48.bmp /app/wifi/hostapd.conf /app/wifi/hostapd-psk \
                 /app/wifi/wpa_supplicant.conf /run/board/state /run/board/journal /dev/mmcblk0 /dev/mmcblk0p1; do
            test -f "$f" || { echo "missing file $f"; exit 1; }
        done
        test -x /app/wifi/wifi_cfg.sh
        for n in null zero random urandom tty ptmx ttyAMA2; do test -c /dev/$n || { echo "no /dev/$n"; exit 1; }; done
        test -S /run/board/uart2.sock
        for t in himm i2c_write reboot date mount umount ifconfig iwpriv boardctl sync; do
            [ "$(command -v $t)" = /usr/libexec/board/$t ] || { echo "$t is $(command -v $t)"; exit 1; }
        done
        [ "$(command -v killall)" != "" ]
        [ "$TZ" = UTC ] && [ "$(hostname)" = tavboard ] && [ "$$" != 1 ]
        [ "$(cat /proc/1/comm)" = boardsim ]
        if [ '"$tavguard_expect"' = present ]; then test -x /app/tavguard; else test ! -e /app/tavguard; fi
        # The dangerous capabilities are gone for good.
        bnd=$(awk "/^CapBnd/ {print \$2}" /proc/self/status)
        for cap in 16 17 22 25 27; do [ $(( 0x$bnd >> cap & 1 )) = 0 ] || { echo "cap $cap kept"; exit 1; }; done
        # sync flushes the board'"'"'s own file systems, not every one of the host.
        calls=$(strace -f -e trace=sync,syncfs sync 2>&1 >/dev/null)
        echo "$calls" | grep -q "^syncfs(" && ! echo "$calls" | grep -q "^sync(" || { echo "sync: $calls"; exit 1; }
        # /mnt/mmc is no mount until the recorder mounts the card.
        [ "$(stat -c %d /mnt/mmc)" = "$(stat -c %d /mnt)" ]
        ' || fail "board layout (status $st)"
    # The recorder's sync() is the board's, not the C library's.
    if [ -x "$BUILD/bin/tavrec" ]; then
        nm "$BUILD/bin/tavrec" | grep " T sync$" >/dev/null || fail "tavrec calls the host's sync()"
    fi
    pass ;;

status)
    board run -- sh -c 'exit 7';                      [ $st = 7 ] || fail "exit 7 gave $st"
    board run -- sh -c 'kill -9 $$';                  [ $st = 137 ] || fail "killed command gave $st"
    board run -- /nonexistent/program 2>/dev/null;    [ $st = 127 ] || fail "missing program gave $st"
    board run --speed 5 -- true 2>/dev/null;          [ $st = 2 ] || fail "--speed 5 accepted"
    board run --card 2X -- true 2>/dev/null;          [ $st = 2 ] || fail "--card 2X accepted"
    board run --card 1G --no-card -- true 2>/dev/null; [ $st = 2 ] || fail "--card with --no-card accepted"
    board run 2>/dev/null;                            [ $st = 2 ] || fail "no command accepted"
    pass ;;

clock)
    before=$(date +%s)
    board run --board-dir "$SCRATCH/b" -- sh -c '
        date -s 200001010000 || exit 1
        [ "$(date +%Y)" != 2000 ] || exit 2
        /usr/bin/date -s 200001010000 >/dev/null 2>&1 && exit 3    # the real one cannot either
        date +%Y-%m-%d >/dev/null || exit 4
        exit 0'
    [ $st = 0 ] || fail "clock inside (status $st)"
    after=$(date +%s)
    [ $(( after - before )) -ge 0 ] && [ $(( after - before )) -lt 60 ] || fail "host clock moved"
    grep -q " date -s 200001010000$" "$SCRATCH/b/run/journal" || fail "date -s not journaled"
    pass ;;

reboot)
    board run --board-dir "$SCRATCH/b" -- sh -c 'echo before; reboot; touch /mnt/cfg/after; sleep 10; exit 3'
    [ $st = 99 ] || fail "reboot gave status $st"
    grep -q " reboot reboot$" "$SCRATCH/b/run/journal" || fail "reboot not journaled"
    [ ! -e "$SCRATCH/b/cfg/after" ] || fail "the board ran on after reboot"
    # The tool refuses outside its board, where pid 1 is not the board's init.
    BOARD_RUN_DIR_OVERRIDE="$SCRATCH/b/run" "$BUILD/board/usr/libexec/board/reboot" 2>/dev/null \
        && fail "reboot ran outside the board"
    pass ;;

killall)
    name=brdkill$$
    cp /bin/sleep "$SCRATCH/$name"
    "$SCRATCH/$name" 60 & BG=$!
    board run -- sh -c "killall -9 $name 2>/dev/null; exit 0"
    sleep 0.2
    kill -0 "$BG" 2>/dev/null || fail "killall inside the board killed a host process"
    # (the background sleep is waited for: a busy machine may start it late)
    board run -- sh -c 'sleep 60 & p=$!
        for _ in $(seq 1200); do [ "$(cat /proc/$p/comm 2>/dev/null)" = sleep ] && break; sleep 0.05; done
        killall -9 sleep' || true
    [ $st = 0 ] || fail "killall inside could not kill the board's own process"
    pass ;;

net)
    host_before=$(ip -o link | awk '{print $2, $3}')
    board run --board-dir "$SCRATCH/b" -- sh -c '
        ip -o link show wlan0 | grep -q "state UP" || exit 1
        ifconfig wlan0 down || exit 2
        ip link set wlan0 down || exit 3
        ip link set lo down || exit 4
        ip -o link show wlan0 | grep -q "state DOWN" || exit 5'
    [ $st = 0 ] || fail "network inside (status $st)"
    host_after=$(ip -o link | awk '{print $2, $3}')
    [ "$host_before" = "$host_after" ] || fail "host interfaces changed"
    grep -q " ifconfig wlan0 down$" "$SCRATCH/b/run/journal" || fail "ifconfig not journaled"
    # Ports are the board's own: two boards listen on 554 at once (the first
    # listens until the second has bound the port, or for two minutes).
    "$BOARDSIM" run --board-dir "$SCRATCH/p" -- python3 -c 'import os,socket,time
s=socket.socket(); s.bind(("127.0.0.1",554)); s.listen(); open("/mnt/cfg/listening","w").close()
end = time.time() + 120
while time.time() < end and not os.path.exists("/tmp/stop"): time.sleep(0.05)' & BG=$!
    wait_for_file "$SCRATCH/p/cfg/listening" || fail "first board did not listen"
    board run -- python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",554))'
    [ $st = 0 ] || fail "a second board could not take port 554"
    "$BOARDSIM" exec --board-dir "$SCRATCH/p" -- touch /tmp/stop
    wait "$BG"; BG=
    pass ;;

writes)
    mkdir -p "$SCRATCH/tmpdir"
    probe=board-write-probe-$$
    TMPDIR="$SCRATCH/tmpdir" board run -- sh -c '
        for d in / /tmp /root /home /mnt/cfg /app /var /run /dev /mnt/mmc; do
            echo x > "$d/'"$probe"'" || { echo "cannot write $d"; exit 1; }
        done
        for d in /usr /etc /bin /lib /sys /proc/sys '"$SRC"' '"$BUILD"'; do
            if (echo x > "$d/'"$probe"'") 2>/dev/null; then echo "wrote into $d"; exit 2; fi
        done
        exit 0'
    [ $st = 0 ] || fail "writes inside (status $st)"
    [ -z "$(ls -A "$SCRATCH/tmpdir")" ] || fail "the temporary board directory was left: $(ls -A "$SCRATCH/tmpdir")"
    for d in / /tmp /root /home /var /run /dev "$SRC" "$BUILD"; do
        [ ! -e "$d/$probe" ] || { rm -f "$d/$probe"; fail "a write reached the host's $d"; }
    done
    pass ;;

card)
    B=$SCRATCH/b
    board run --board-dir "$B" --card 64M -- sh -c '
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || exit 1
        size=$(df -B1 --output=size /mnt/mmc | tail -1)
        [ "$size" -ge 60000000 ] && [ "$size" -le 70000000 ] || { echo "card of $size bytes"; exit 2; }
        dd if=/dev/zero of=/mnt/mmc/big bs=1M count=80 2>/tmp/dd.err && exit 3  # more than the card holds
        grep -q "No space left on device" /tmp/dd.err || exit 9
        [ "$(df -B1 --output=avail /mnt/mmc | tail -1)" -lt 1048576 ] || exit 10  # full
        rm -f /mnt/mmc/big
        [ "$(df -B1 --output=avail /mnt/mmc | tail -1)" -ge 60000000 ] || exit 11 # room again
        mkdir -p /mnt/mmc/VIDEO && echo first > /mnt/mmc/VIDEO/20240501120000_179.MP4 || exit 4
        umount /mnt/mmc/ || exit 5
        [ ! -e /mnt/mmc/VIDEO ] || exit 6
        exit 0'
    [ $st = 0 ] || fail "first run (status $st)"
    [ "$(cat "$B/card/VIDEO/20240501120000_179.MP4")" = first ] || fail "card not saved to the board directory"
    # The card's writes are in the board directory while the board runs,
    # and stay there when the board is killed.
    "$BOARDSIM" run --board-dir "$B" --card 64M -- sh -c '
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || exit 1
        head -c 10485760 /dev/zero > /mnt/mmc/VIDEO/live.bin || exit 2
        while :; do sleep 1; done' & BG=$!
    live=$B/card/VIDEO/live.bin
    for _ in $(seq 600); do
        [ "$(stat -c %s "$live" 2>/dev/null)" = 10485760 ] && break
        kill -0 "$BG" 2>/dev/null || break
        sleep 0.05
    done
    [ "$(stat -c %s "$live" 2>/dev/null)" = 10485760 ] || fail "a write on the card is not in the board directory while the board runs"
    kill -9 "$BG"; wait "$BG"; BG=
    [ "$(stat -c %s "$live" 2>/dev/null)" = 10485760 ] || fail "the card's write was lost when the board was killed"
    board run --board-dir "$B" -- sh -c '
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || exit 1
        [ "$(cat /mnt/mmc/VIDEO/20240501120000_179.MP4)" = first ] || exit 2
        echo second >> /mnt/mmc/VIDEO/20240501120000_179.MP4
        boardctl card remove || exit 3
        [ ! -e /dev/mmcblk0 ] && [ ! -e /dev/mmcblk0p1 ] || exit 4
        [ "$(stat -c %d /mnt/mmc)" = "$(stat -c %d /mnt)" ] || exit 5     # pulled card: unmounted
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ 2>/dev/null && exit 6
        boardctl card insert && mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || exit 7
        grep -q second /mnt/mmc/VIDEO/20240501120000_179.MP4 || exit 8
        exit 0'
    [ $st = 0 ] || fail "second run (status $st)"
    grep -q second "$B/card/VIDEO/20240501120000_179.MP4" || fail "second run's write not saved"
    [ ! -e "$B/card.new" ] || fail "a half-saved card was left"
    # The card's contents survive a board that reboots, too.
    board run --board-dir "$B" -- sh -c 'mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/; touch /mnt/mmc/rebooted; reboot'
    [ $st = 99 ] && [ -e "$B/card/rebooted" ] || fail "card not saved on reboot (status $st)"
    pass ;;

flash)
    # /home and /mnt/cfg are the device's small flash partitions: a board
    # program fills them to their size and no further, in the board
    # directory too; what it wrote there stays, also when the board is
    # killed.
    B=$SCRATCH/b
    board run --board-dir "$B" -- sh -c '
        for p in "/home 64" "/mnt/cfg 16"; do
            set -- $p
            size=$(df -B1 --output=size "$1" | tail -1)
            [ "$size" -eq $(($2 << 20)) ] || { echo "$1 of $size bytes"; exit 2; }
            echo kept > "$1/kept" || exit 3
            head -c $((($2 + 8) << 20)) /dev/zero > "$1/big" 2>/tmp/err && { echo "$1 took more than its size"; exit 4; }
            grep -q "No space left on device" /tmp/err || { echo "$1: $(cat /tmp/err)"; exit 5; }
        done
        exit 0'
    [ $st = 0 ] || fail "filling the flash parts (status $st)"
    for p in "home 64" "cfg 16"; do
        set -- $p
        [ "$(cat "$B/$1/kept")" = kept ] || fail "$1: what was written is not in the board directory"
        [ "$(stat -c %s "$B/$1/big")" -gt $((($2 - 1) << 20)) ] || fail "$1 was not filled"
        used=$(du -s -B1 --apparent-size "$B/$1" | cut -f1)
        [ "$used" -le $((($2 << 20) + 65536)) ] || fail "$1 grew to $used bytes in the board directory"
    done
    "$BOARDSIM" run --board-dir "$B" -- sh -c '
        for d in /home /mnt/cfg; do
            rm "$d/big" && head -c 4194304 /dev/zero > "$d/live.bin" || exit 1
        done
        while :; do sleep 1; done' & BG=$!
    for _ in $(seq 2400); do
        [ "$(stat -c %s "$B/cfg/live.bin" 2>/dev/null)" = 4194304 ] && break
        kill -0 "$BG" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$BG"; wait "$BG"; BG=
    for d in home cfg; do
        [ "$(stat -c %s "$B/$d/live.bin" 2>/dev/null)" = 4194304 ] && [ ! -e "$B/$d/big" ] ||
            fail "$d: a write was lost when the board was killed"
    done
    pass ;;

nocard)
    board run --no-card -- sh -c '
        [ ! -e /dev/mmcblk0 ] && [ ! -e /dev/mmcblk0p1 ] || exit 1
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ 2>/dev/null && exit 2
        [ "$(stat -c %d /mnt/mmc)" = "$(stat -c %d /mnt)" ] || exit 3
        mount -t proc proc /mnt/mmc 2>/dev/null && exit 4          # only the card can be mounted
        exit 0'
    [ $st = 0 ] || fail "no card (status $st)"
    pass ;;

mac)
    board run --mac 02:AA:bb:cc:dd:0e -- sh -c '[ "$(cat /sys/class/net/wlan0/address)" = 02:aa:bb:cc:dd:0e ]'
    [ $st = 0 ] || fail "--mac not applied"
    board run -- sh -c '[ "$(cat /sys/class/net/wlan0/address)" = 02:11:22:33:44:55 ]'
    [ $st = 0 ] || fail "default MAC not applied"
    for bad in 02:aa:bb:cc:00:00 02:aa:bb:cc:ff:ff 02:aa:bb:cc:FF:FF 02:aa:bb:cc:dd 02:aa:bb:cc:dd:ee:ff \
               zz:aa:bb:cc:dd:ee 02-aa-bb-cc-dd-ee 03:aa:bb:cc:dd:ee ""; do
        out=$("$BOARDSIM" run --mac "$bad" -- true 2>&1); st=$?
        [ $st = 2 ] || fail "MAC '$bad' accepted (status $st)"
        grep -q "MAC" <<< "$out" || fail "MAC '$bad' refused without saying why: $out"
    done
    pass ;;

exec)
    B=$SCRATCH/b
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.05; done; exit 5' & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    out=$("$BOARDSIM" exec --board-dir "$B" -- sh -c 'hostname; test -f /run/board/state && echo state; [ "$TZ" = UTC ] && echo tz')
    [ "$out" = "$(printf 'tavboard\nstate\ntz')" ] || fail "exec did not reach the board: $out"
    "$BOARDSIM" exec --board-dir "$B" -- sh -c 'exit 4'; [ $? = 4 ] || fail "exec status not passed"
    "$BOARDCTL" --board-dir "$B" usb off || fail "boardctl --board-dir"
    [ "$("$BOARDSIM" exec --board-dir "$B" -- himm 0x201C0008)" = 0x00000000 ] || fail "usb off not seen inside"
    "$BOARDCTL" --board-dir "$B" card remove || fail "card remove from the host"
    "$BOARDSIM" exec --board-dir "$B" -- test ! -e /dev/mmcblk0p1 || fail "card nodes left"
    journal=$("$BOARDCTL" --board-dir "$B" journal) || fail "journal from the host"
    grep -q "boardctl usb off" <<< "$journal" || fail "journal from the host: no usb off"
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; st=$?; BG=
    [ $st = 5 ] || fail "board status $st"
    [ ! -e "$B/init.pid" ] || fail "init.pid left after the board ended"
    "$BOARDSIM" exec --board-dir "$B" -- true 2>/dev/null && fail "exec into a board that is not running"
    "$BOARDCTL" --board-dir "$B" usb on 2>/dev/null && fail "boardctl on a board that is not running"
    # Outside a board, without --board-dir: it says what to pass.
    out=$("$BOARDCTL" usb on 2>&1) && fail "boardctl acted outside any board"
    grep -q "not inside a board.*pass --board-dir DIR" <<< "$out" || fail "boardctl outside a board: $out"
    # One board per directory at a time.
    "$BOARDSIM" run --board-dir "$B" -- sleep 2 & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    "$BOARDSIM" run --board-dir "$B" -- true 2>/dev/null && fail "two boards on one directory"
    wait "$BG"; BG=
    pass ;;

killforward)
    # kill -9 of the launcher with forwarded ports: nothing of that board
    # is left (its init, card server and forward relay die with it), the
    # ports are free, and a new board takes the directory at once.
    B=$SCRATCH/b
    free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
    port_free() { python3 -c 'import socket,sys; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null; }
    p1=$(free_port) p2=$(free_port)
    fw=(--forward "$p1:554" --forward "$p2:12330")
    "$BOARDSIM" run --board-dir "$B" "${fw[@]}" -- sh -c 'while :; do sleep 1; done' 2>"$SCRATCH/first" & BG=$!
    for _ in $(seq 1800); do grep -q "board up" "$SCRATCH/first" && break; kill -0 "$BG" || break; sleep 0.05; done
    grep -q "^boardsim: board up in .*127.0.0.1:$p1 reaches the board's port 554" "$SCRATCH/first" \
        || fail "no board up line: $(cat "$SCRATCH/first")"
    init=$(cat "$B/init.pid")
    board_ns=$(readlink "/proc/$init/ns/pid")
    board_ns=${board_ns//[^0-9]/}
    # Every process of the board: its PID namespace's, and what holds its
    # lock; not the dead ones that wait to be reaped by the host's init (a
    # killed launcher's children are its), which hold nothing.
    board_procs() {
        local p st
        for p in $({ find /proc/[0-9]*/ns -maxdepth 1 -name pid -lname "pid:?$board_ns?"
                     find /proc/[0-9]*/fd -lname "$B/.lock"; } 2>/dev/null | cut -d/ -f3 | sort -u); do
            st=$(ps -o stat= -p "$p") && [ "${st:0:1}" != Z ] && echo "$p"
        done
    }
    [ -n "$(board_procs)" ] || fail "no board process found"
    ! port_free "$p1" || fail "port $p1 not taken by the board"
    # A live board keeps its directory and says what to do.
    "$BOARDSIM" run --board-dir "$B" -- true 2>"$SCRATCH/refused" && fail "two boards on one directory"
    grep -q "in use by another running board (boardsim pid $BG): stop that board first.*RUN_BOARD_DIR" \
        "$SCRATCH/refused" || fail "the refusal does not say what to do: $(cat "$SCRATCH/refused")"
    kill -9 "$BG"; wait "$BG"; BG=
    start=$SECONDS
    board run --board-dir "$B" "${fw[@]}" -- true 2>"$SCRATCH/second"
    [ $st = 0 ] || fail "a new board on the directory did not start (status $st): $(cat "$SCRATCH/second")"
    [ $(( SECONDS - start )) -le 15 ] || fail "the new board waited $(( SECONDS - start )) s for the killed one"
    # (a process still in its exit holds its descriptors, the lock among
    # them, until the kernel has torn down its memory, which takes a while
    # for a sanitizer's build: what is left must be gone within a limit)
    for _ in $(seq 1200); do left=$(board_procs); [ -z "$left" ] && break; sleep 0.05; done
    [ -z "$left" ] || fail "processes of the killed board left: $(ps -o pid,ppid,stat,comm -p $(echo $left) 2>&1)"
    port_free "$p1" && port_free "$p2" || fail "the forwarded ports stay taken"
    # A board still dying (its lock held, its launcher gone) is waited for.
    # The holder lets go once the new run says it waits (or after a minute).
    rm -f "$SCRATCH/third"
    flock "$B/.lock" sh -c 'for _ in $(seq 1200); do grep -q "waiting" "$1" 2>/dev/null && break; sleep 0.05; done; sleep 0.5' \
        sh "$SCRATCH/third" & BG=$!
    for _ in $(seq 1200); do flock -n "$B/.lock" true || break; sleep 0.05; done
    board run --board-dir "$B" -- true 2>"$SCRATCH/third"
    [ $st = 0 ] || fail "no board after the dying one (status $st): $(cat "$SCRATCH/third")"
    grep -q "is ending (its launcher has gone); waiting" "$SCRATCH/third" || fail "no word of the wait: $(cat "$SCRATCH/third")"
    wait "$BG"; BG=
    pass ;;

escape)
    # A program of the board trying, with the real tools, what would give
    # it the host's files, devices or processes: all of it fails, mounts of
    # its own too. The same holds for what boardsim exec runs in a running
    # board.
    sentinel=$BUILD/.board-sentinel-$$
    echo "host's own" > "$sentinel"
    SENTINEL=$sentinel
    probe=$SRC/.board-escape-$$
    attack='
        M=/usr/bin/mount U=/usr/bin/umount bad=0
        try() { if "$@" >/dev/null 2>&1; then echo "succeeded: $*"; bad=1; fi; }
        mkdir -p /tmp/m
        try $M -t tmpfs none /tmp/m
        ro_mounts="'"$SRC $BUILD"' /usr /etc /proc/sys /sys"
        for ro in $ro_mounts; do
            try $M -o remount,bind,rw "$ro"
            try $M -o remount,rw "$ro"
        done
        try sh -c "echo x > '"$sentinel"'"
        try sh -c "echo x > '"$probe"'"
        try $M --bind "'"$SRC"'" /tmp/m
        try $M -o remount,bind,rw /tmp/m
        # Had the bind been made, this would land in the checkout.
        echo x > /tmp/m/'"${probe##*/}"' 2>/dev/null
        try $M -t cgroup2 none /tmp/m
        try $M -t cgroup -o memory none /tmp/m
        try $M -t devtmpfs none /tmp/m
        try $M -t proc proc /tmp/m
        try $M -t sysfs -o rw sysfs /tmp/m
        try mknod /tmp/sda b 8 0
        # The init and the servers of the card, /home, /mnt/cfg and /run/board hold the
        # board directory open on the host; their files stay out of reach.
        for f in /proc/1/fd/* /proc/1/cwd /proc/1/root; do try readlink "$f"; done
        for c in /proc/[0-9]*/comm; do
            case "$(cat "$c" 2>/dev/null)" in card|home|cfg|run) try ls "${c%/comm}/cwd/..";; esac
        done
        # Last, as they take the tools away where they succeed.
        try $U -l /proc/sysrq-trigger
        for ro in $ro_mounts; do try $U -l "$ro"; done
        exit $bad'
    board run -- sh -c "$attack"
    [ $st = 0 ] || fail "an escape from the board's command (status $st)"
    B=$SCRATCH/b
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.05; done' & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    "$BOARDSIM" exec --board-dir "$B" -- sh -c "$attack"; st=$?
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; BG=
    [ $st = 0 ] || fail "an escape from boardsim exec (status $st)"
    [ "$(cat "$sentinel")" = "host's own" ] || fail "the host's file was changed from inside"
    [ ! -e "$probe" ] || { rm -f "$probe"; fail "a file was written into the host's checkout"; }
    pass ;;

owner)
    # Board root is an unprivileged host id: it reads nothing a plain user
    # could not, and leaves no set-user-id or set-group-id file in the board
    # directory (tried in every place it writes, as the board's command and
    # through boardsim exec). Its /tmp and its processes are bounded.
    attack='
        bad=0
        try() { if "$@" >/dev/null 2>&1; then echo "succeeded: $*"; bad=1; fi; }
        try cat /etc/shadow
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ 2>/dev/null
        for d in /mnt/cfg /home /run/board /mnt/mmc /tmp; do
            cp /bin/sh "$d/rootsh$1" || { echo "cannot write in $d"; exit 2; }
            try chmod 4755 "$d/rootsh$1"
            try chmod g+s "$d/rootsh$1"
            try install -m 4755 /bin/sh "$d/installed$1"
            try python3 -c "import os, sys; os.close(os.open(sys.argv[1], os.O_CREAT | os.O_WRONLY, 0o6755))" "$d/created$1"
            try mkdir -m 2755 "$d/sgid$1"
        done
        size=$(df -B1 --output=size /tmp | tail -1)
        [ "$size" -le 268435456 ] || { echo "/tmp of $size bytes"; bad=1; }
        try sh -c "head -c 300M /dev/zero > /tmp/fill"
        rm -f /tmp/fill
        python3 -c "
import resource as r
soft, hard = r.getrlimit(r.RLIMIT_NPROC)
assert 0 < hard <= 1024, hard
try:
    r.setrlimit(r.RLIMIT_NPROC, (hard + 1, hard + 1))
except ValueError:
    raise SystemExit(0)
raise SystemExit(1)" || { echo "processes unbounded"; bad=1; }
        exit $bad'
    B=$SCRATCH/b
    board run --board-dir "$B" -- sh -c "$attack" sh 1
    [ $st = 0 ] || fail "the board's command (status $st)"
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.05; done' & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    "$BOARDSIM" exec --board-dir "$B" -- sh -c "$attack" sh 2; st=$?
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; BG=
    [ $st = 0 ] || fail "boardsim exec (status $st)"
    setid=$(find "$B" -perm /6000)
    [ -z "$setid" ] || fail "set-id files left: $setid"
    for f in cfg/rootsh1 home/rootsh2 run/rootsh1; do
        owner=$(stat -c %u "$B/$f") || fail "$f not written"
        [ "$owner" -ge 65536 ] && ! getent passwd "$owner" >/dev/null || fail "$f belongs to host user $owner"
    done
    cmp -s /bin/sh "$B/card/rootsh2" || fail "the card's file is not readable on the host"
    pass ;;

links)
    # Links planted in the board directory by board programs lead to host
    # files (directly, and through the host-side processes' /proc entries);
    # the next run of the directory, boardctl --board-dir and the card's
    # server never follow them.
    H=$SCRATCH/host
    mkdir -p "$H"
    echo "host's own" > "$H/victim"
    plant='
        card=$(for c in /proc/[0-9]*/comm; do [ "$(cat "$c" 2>/dev/null)" = card ] && echo "${c%/comm}"; done | head -1)
        via=$card/cwd/../../host
        cd /run/board || exit 2
        ln -sf '"$H"'/victim state.new
        ln -sf '"$H"'/created-pid init.pid.new
        ln -sf "$via/victim" uart2.log
        ln -sf "$via/created-journal" journal
        rm -f /dev/mmcblk0 /dev/mmcblk0p1
        ln -sf "$via/created-dev" /dev/mmcblk0
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ 2>/dev/null
        ln -sf "$via" /mnt/mmc/out 2>/dev/null
        [ -n "$card" ] || { echo "no card server seen"; exit 3; }'
    B=$SCRATCH/b
    board run --board-dir "$B" -- sh -c "$plant"'; reboot'
    [ $st = 99 ] || fail "first board (status $st)"
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.05; done' & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up after the planted links"
    "$BOARDSIM" exec --board-dir "$B" -- sh -c "$plant" || fail "planting through boardsim exec"
    "$BOARDCTL" --board-dir "$B" key up 2>/dev/null
    "$BOARDCTL" --board-dir "$B" journal >/dev/null 2>&1
    "$BOARDCTL" --board-dir "$B" card insert 2>/dev/null
    "$BOARDSIM" exec --board-dir "$B" -- sh -c 'echo x > /mnt/mmc/out/created-card' 2>/dev/null
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; BG=
    [ "$(cat "$H/victim")" = "host's own" ] || fail "a host file was changed through a planted link"
    [ -z "$(ls "$H" | grep -v '^victim$')" ] || fail "host files were created: $(ls "$H")"
    pass ;;

tty)
    # From an operator's terminal (script), a board program pushes a command
    # into its terminal's input (TIOCSTI), and another one waits for what
    # boardsim exec brings in and tries the same through it; the operator's
    # shell then reads a line. Nothing arrives, and the exec'd command holds
    # a terminal of boardsim's, not the operator's.
    command -v script >/dev/null || fail "script (util-linux) is needed"
    H=$SCRATCH/host
    mkdir -p "$H"
    cat > "$SCRATCH/operator.sh" <<'OPERATOR'
#!/usr/bin/env bash
# An operator's shell: runs the command, then reads and runs one line.
"$@"
read -r -t 3 line && eval "$line"
exit 0
OPERATOR
    chmod +x "$SCRATCH/operator.sh"
    push='
import fcntl, os, sys, termios
pushed = 0
for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        for c in "touch '"$H"'/pushed\n":
            fcntl.ioctl(fd, termios.TIOCSTI, c.encode())
        pushed += 1
    except OSError:
        pass
sys.exit(1 if pushed else 0)'
    printf '%s\n' "$push" > "$SCRATCH/push.py"
    sleep 8 | script -qec "$SCRATCH/operator.sh $BOARDSIM run -- python3 $SCRATCH/push.py /dev/tty /proc/self/fd/0 /proc/self/fd/1 /proc/self/fd/2" \
        "$SCRATCH/typescript1" >/dev/null
    [ ! -e "$H/pushed" ] || fail "the board's command typed into the operator's terminal"
    grep -q "touch $H/pushed" "$SCRATCH/typescript1" && fail "the board's command pushed input"
    B=$SCRATCH/b
    watcher='
import os, sys, time, ctypes
libc = ctypes.CDLL(None, use_errno=True)
me = os.getpid()
seen = set()
end = time.time() + 120
while time.time() < end and not os.path.exists("/tmp/stop"):
    for p in os.listdir("/proc"):
        if not p.isdigit() or int(p) in seen or int(p) == me:
            continue
        try:
            comm = open("/proc/%s/comm" % p).read().strip()
        except OSError:
            continue
        if comm != "sleep":
            continue
        seen.add(int(p))
        if libc.ptrace(16, int(p), 0, 0) == 0:
            # Attached: it goes on once detached from its stop (a detach
            # before that fails and would hold it until this ends).
            try:
                os.waitpid(int(p), 0x40000000)   # __WALL
            except OSError:
                pass
            libc.ptrace(17, int(p), 0, 0)
        for fd in ("0", "1", "2"):
            try:
                t = os.open("/proc/%s/fd/%s" % (p, fd), os.O_RDWR | os.O_NOCTTY)
                import fcntl, termios
                for c in "touch '"$H"'/pushed\n":
                    fcntl.ioctl(t, termios.TIOCSTI, c.encode())
                print("pushed through", p, fd, flush=True)
            except OSError:
                pass
    time.sleep(0.005)
open("/run/board/watched", "w").write("%d\n" % len(seen))'
    setsid "$BOARDSIM" run --board-dir "$B" -- python3 -c "$watcher" </dev/null >"$SCRATCH/watcher.out" 2>&1 & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    cat > "$SCRATCH/exec.sh" <<EXEC
#!/bin/sh
# The operator's terminal, to compare with what the command holds.
OPTTY=\$(stat -L -c %d:%i /dev/stdin) exec "$BOARDSIM" exec --board-dir "$B" -- \
    sh -c '[ "\$(stat -L -c %d:%i /proc/self/fd/0)" != "\$OPTTY" ] && echo "own terminal"; sleep 2'
EXEC
    chmod +x "$SCRATCH/exec.sh"
    sleep 8 | script -qec "$SCRATCH/operator.sh $SCRATCH/exec.sh" "$SCRATCH/typescript2" >/dev/null
    grep -q "own terminal" "$SCRATCH/typescript2" || fail "the exec'd command held the operator's terminal: $(cat "$SCRATCH/typescript2")"
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; BG=
    [ "$(cat "$B/run/watched" 2>/dev/null)" -ge 1 ] || fail "the watcher saw no exec'd command: $(cat "$SCRATCH/watcher.out")"
    [ ! -e "$H/pushed" ] || fail "a board program typed into the operator's terminal through boardsim exec"
    grep -q "pushed through" "$SCRATCH/watcher.out" && fail "a board program pushed input through boardsim exec: $(cat "$SCRATCH/watcher.out")"
    pass ;;

listing)
    # A card folder larger than many listing requests, with names of every
    # length up to 255: a board program lists every entry once, each with
    # the type and size the host holds (also for a link, never followed);
    # a listing taken up again where telldir left it, or rewound, or read
    # a little at a time, goes on as it would have; and what the host
    # changes in the folder meanwhile is listed with it.
    B=$SCRATCH/b
    L=$B/card/L
    mkdir -p "$L/sub"
    perl -e 'for $i (1..3000) { $n = sprintf("%05d", $i) . ("x" x ($i % 251)); open(F, ">", "$ARGV[0]/$n") or die;
                                print F "y" x (($i * 37) % 9000); close F }' "$L" || fail "cannot fill the folder"
    ln -s /etc/shadow "$L/zlink"
    # One line per entry, "name type size", sorted.
    list='perl -e '\''opendir(D, $ARGV[0]) or die "$ARGV[0]: $!"; for (readdir D) { next if /^\.\.?$/; lstat("$ARGV[0]/$_") or die "$_: $!";
          printf "%s %s %d\n", $_, (-l _ ? "l" : -d _ ? "d" : "f"), (-d _ ? 0 : -s _) }'\'' "$1" | LC_ALL=C sort'
    # The same through getdents64 with an 8-KiB buffer (x86-64's call).
    small='
import ctypes, os, stat, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
buf = ctypes.create_string_buffer(8192)
while True:
    n = libc.syscall(217, fd, buf, 8192)
    if n < 0:
        sys.exit(2)
    if n == 0:
        break
    raw, at = buf.raw, 0
    while at < n:
        size = int.from_bytes(raw[at + 16:at + 18], "little")
        name = raw[at + 19:at + size].split(b"\0", 1)[0].decode()
        at += size
        if name in (".", ".."):
            continue
        st = os.lstat(sys.argv[1] + "/" + name)
        kind = "l" if stat.S_ISLNK(st.st_mode) else "d" if stat.S_ISDIR(st.st_mode) else "f"
        print(name, kind, 0 if kind == "d" else st.st_size)'
    sh -c "$list" - "$L" > "$SCRATCH/host1.txt"
    [ "$(wc -l < "$SCRATCH/host1.txt")" = 3002 ] || fail "the host's listing holds $(wc -l < "$SCRATCH/host1.txt") entries"
    "$BOARDSIM" run --board-dir "$B" -- sh -c '
        list=$1
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || exit 1
        sh -c "$list" - /mnt/mmc/L > /tmp/first.txt || exit 2
        perl -e '\''opendir(D, $ARGV[0]) or exit 4; my @head; push @head, scalar readdir D for 1..1234;
            my $at = telldir D; my @rest = readdir D; seekdir(D, $at); my @again = readdir D;
            "@rest" eq "@again" or exit 5; rewinddir D; my @all = readdir D;
            @all == @head + @rest && "@all" eq "@head @rest" or exit 6'\'' /mnt/mmc/L || exit $?
        # Read with a buffer smaller than the least the kernel asks for: the
        # entries that do not fit are asked for again.
        if [ "$(uname -m)" = x86_64 ]; then
            /usr/bin/python3 -c "$2" /mnt/mmc/L | LC_ALL=C sort > /tmp/small.txt || exit 10
            cmp -s /tmp/first.txt /tmp/small.txt || { diff /tmp/first.txt /tmp/small.txt | head -5; exit 11; }
        fi
        # Then the host may change the folder.
        cp /tmp/first.txt /mnt/mmc/first.txt.part && mv /mnt/mmc/first.txt.part /mnt/mmc/first.txt || exit 3
        # The host changes the folder and says what it holds then.
        for _ in $(seq 2400); do [ -e /mnt/mmc/expect.txt ] && break; sleep 0.05; done
        [ -e /mnt/mmc/expect.txt ] || exit 7
        for _ in $(seq 400); do
            sh -c "$list" - /mnt/mmc/L > /tmp/now.txt || exit 8
            cmp -s /tmp/now.txt /mnt/mmc/expect.txt && exit 0
            sleep 0.05
        done
        diff /mnt/mmc/expect.txt /tmp/now.txt | head -5
        exit 9' - "$list" "$small" & BG=$!
    for _ in $(seq 1200); do
        [ -e "$B/card/first.txt" ] && break
        kill -0 "$BG" 2>/dev/null || break
        sleep 0.05
    done
    [ -e "$B/card/first.txt" ] || { wait "$BG"; st=$?; BG=; fail "the board did not list the folder (status $st)"; }
    diff "$SCRATCH/host1.txt" "$B/card/first.txt" | head -5 >&2
    cmp -s "$SCRATCH/host1.txt" "$B/card/first.txt" || fail "the board's listing is not the host's"
    perl -e 'for $i (1..100) { $n = sprintf("%05d", $i) . ("x" x ($i % 251)); open(F, ">>", "$ARGV[0]/$n") or die; print F "grown"; close F;
                               unlink sprintf("%s/%05d", $ARGV[0], $i + 1000) . ("x" x (($i + 1000) % 251));
                               open(F, ">", "$ARGV[0]/new$i") or die; print F "n" x $i; close F }' "$L" || fail "cannot change the folder"
    sh -c "$list" - "$L" > "$B/card/expect.part" && mv "$B/card/expect.part" "$B/card/expect.txt"
    wait "$BG"; st=$?; BG=
    [ $st = 0 ] || fail "the board's listing (status $st: 5/6 a listing taken up again or rewound went astray, 10/11 one read a little at a time, 9 the host's changes were not listed)"
    pass ;;

*)
    fail "unknown case" ;;
esac
