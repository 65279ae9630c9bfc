#!/usr/bin/env bash
# What a board shares with the host holds against a hostile board program:
# each case runs its attack inside a board, then checks the host.
#
#   state    the state file in the board directory keeps its size whatever
#            a board program writes past it or truncates it to
#   lock     host boardctl ends, saying the board's state does not answer,
#            whatever a board program writes over the state's lock
#   card     a board program that connects to the init's card socket again
#            and again and says nothing holds up neither a mount nor the
#            board's end on a TERM
#   cardflood  eight board programs connecting to the init's card socket
#            over and over fail neither the board's own mounts nor
#            boardctl's card pulls and inserts
#   uart     a peer on the host reaches UART2 through DIR/run/uart2.sock,
#            both ways
#   hostlock boardctl from the host, run 20 times while a board program
#            catches and stops whoever holds the state's lock and rewrites
#            its list words, owner and kind: no host tool dies or outlives
#            its bound, and every holder is a process of the board whose
#            list words point into its own memory (no host address)
#   pidfile  the init's pid file, which host tools find the board by, can
#            be neither removed nor written from the board
#   planted  folders a board program leaves at the host's names in run
#            (state.new, journal, uart2.log, speaker.pcm) stop neither the
#            state's write-back nor the next boot, and nothing in them is
#            followed
#   rtc      a clock offset of INT64_MAX written into the state never
#            reaches date -s, is not written back, and a damaged state
#            file in the directory starts the clock afresh
#
# usage: test_board_shared.sh BUILD_DIR SOURCE_DIR CASE
set -uo pipefail

BUILD=$1
CASE=$3
BOARDSIM=$BUILD/bin/boardsim
BOARDCTL=$BUILD/bin/boardctl

SCRATCH=$(mktemp -d /tmp/board-shared.XXXXXX)
B=$SCRATCH/b
BG=

# wait_for SECONDS COMMAND...: polls until the command holds or the seconds
# (of the clock) have passed.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    while [ "$SECONDS" -lt "$end" ]; do "$@" && return 0; sleep 0.1; done
    "$@"
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# A board left running by a failed case: asked to end, then killed (its
# init and every process of it go with the launcher).
cleanup() {
    if [ -n "$BG" ]; then
        kill "$BG" 2>/dev/null
        wait_for 20 gone "$BG" || kill -KILL "$BG" 2>/dev/null
        wait "$BG" 2>/dev/null
    fi
    rm -rf "$SCRATCH"
}
trap cleanup EXIT

fail() { echo "FAIL [$CASE]: $*" >&2; exit 1; }
pass() { echo "PASS [$CASE]"; exit 0; }

# A board in $B whose command waits for /tmp/stop; its launcher is $BG.
start_board() {
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.1; done' \
        >"$SCRATCH/board.out" 2>&1 &
    BG=$!
    wait_for 60 test -e "$B/init.pid" || fail "board did not come up: $(cat "$SCRATCH/board.out")"
}
stop_board() {
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait_for 60 gone "$BG" || fail "board did not end"
    wait "$BG" || fail "board ended with status $?: $(cat "$SCRATCH/board.out")"
    BG=
}
on_board() { "$BOARDSIM" exec --board-dir "$B" -- "$@"; }

case $CASE in
state)
    # The size of a fresh board's state file, as the launcher makes it.
    "$BOARDSIM" run --board-dir "$B" -- true || fail "a board that only ends"
    size=$(stat -c %s "$B/run/state")
    # Each attack, then the board's own use of its state still works.
    attacks=(
        "past:os.pwrite(fd, b'x' * (8 << 20), size)"
        "grow:os.ftruncate(fd, 1 << 40)"
        "both:os.ftruncate(fd, 1 << 30); os.pwrite(fd, b'y' * (1 << 20), 1 << 29)"
    )
    for a in "${attacks[@]}"; do
        name=${a%%:*}
        code="
import os
fd = os.open('/run/board/state', os.O_RDWR)
size = os.fstat(fd).st_size
try:
    ${a#*:}
except OSError:
    pass"
        # As the board's command, and through boardsim exec in a running
        # board (the host's file looked at while the board still runs).
        "$BOARDSIM" run --board-dir "$B" -- sh -c 'python3 -c "$1" && boardctl key up' sh "$code" \
            >"$SCRATCH/out" 2>&1 || fail "$name as the board's command: $(cat "$SCRATCH/out")"
        [ "$(stat -c %s "$B/run/state")" = "$size" ] || fail "$name: the host's state file is $(stat -c %s "$B/run/state") bytes, not $size"
        start_board
        on_board python3 -c "$code" || fail "$name through boardsim exec"
        on_board boardctl key up >/dev/null || fail "$name: the board's state no longer works"
        [ "$(stat -c %s "$B/run/state")" = "$size" ] || fail "$name: the host's state file grew while the board ran"
        stop_board
        [ "$(stat -c %s "$B/run/state")" = "$size" ] || fail "$name: the host's state file is $(stat -c %s "$B/run/state") bytes after the board"
        used=$(($(stat -c %b "$B/run/state") * 512))
        [ "$used" -le $((size + 65536)) ] || fail "$name: the host's state file takes $used bytes"
    done
    pass ;;

lock)
    # Whatever a board program writes over the state's lock, boardctl on
    # the host ends within 10 s and says why; the board still ends.
    attacks=(
        "word:os.pwrite(fd, (0x3fffffff).to_bytes(4, 'little'), 16)"
        "mutex:os.pwrite(fd, b'\\xff' * 40, 16)"
        "flip:import time
while True:
    for v in (0x1111, 0x2222):
        os.pwrite(fd, v.to_bytes(4, 'little'), 16)"
    )
    for a in "${attacks[@]}"; do
        name=${a%%:*}
        start_board
        on_board python3 -c "
import os
fd = os.open('/run/board/state', os.O_RDWR)
${a#*:}" &
        writer=$!
        # The attack has reached the state (the flip goes on meanwhile).
        wait_for 30 on_board python3 -c "
import os, sys
fd = os.open('/run/board/state', os.O_RDONLY)
sys.exit(os.pread(fd, 4, 16) == bytes(4))" || fail "$name: the lock word was not written"
        start=$SECONDS
        timeout 60 "$BOARDCTL" --board-dir "$B" key up >"$SCRATCH/out" 2>&1
        st=$?
        took=$((SECONDS - start))
        [ "$st" != 124 ] || fail "$name: boardctl still waits after 60 s"
        [ "$took" -le 10 ] || fail "$name: boardctl took $took s"
        [ "$st" = 1 ] || fail "$name: boardctl ended with status $st: $(cat "$SCRATCH/out")"
        grep -q "the board's state does not answer" "$SCRATCH/out" || fail "$name: boardctl said: $(cat "$SCRATCH/out")"
        stop_board
        kill "$writer" 2>/dev/null
        wait "$writer" 2>/dev/null
    done
    pass ;;

card)
    # A client connects to the init's card socket every 0.2 s and says
    # nothing; a mount still gets its answer, and a TERM to the launcher
    # ends the board within the init's grace period (5 s) and some.
    silent='
import os, socket, time
n = 0
held = []
while True:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        s.connect("\0tavboard-card-mount")
        held.append(s)
        n += 1
    except OSError:
        pass
    with open("/tmp/silent.new", "w") as f:
        f.write(str(n))
    os.rename("/tmp/silent.new", "/tmp/silent")
    time.sleep(0.2)'
    cmd='
        python3 -c "$1" &
        while [ "$(cat /tmp/silent 2>/dev/null || echo 0)" -lt 10 ]; do sleep 0.1; done
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || { echo "no mount beside a silent client"; exit 3; }
        umount /mnt/mmc/ || { echo "no unmount beside a silent client"; exit 4; }
        echo ready
        while :; do sleep 0.1; done'
    "$BOARDSIM" run --board-dir "$B" -- sh -c "$cmd" sh "$silent" >"$SCRATCH/out" 2>&1 &
    BG=$!
    wait_for 120 grep -q '^ready' "$SCRATCH/out" || fail "the card's mount beside a silent client: $(cat "$SCRATCH/out")"
    start=$SECONDS
    kill -TERM "$BG"
    wait_for 60 gone "$BG"
    took=$((SECONDS - start))
    gone "$BG" || fail "the board has not ended 60 s after a TERM"
    [ "$took" -le 15 ] || fail "the board ended $took s after a TERM"
    wait "$BG"
    BG=
    [ ! -e "$B/init.pid" ] || fail "the board's init.pid stays"
    pass ;;

cardflood)
    # Eight board programs connect to the init's card socket as fast as they
    # can, each keeping its last few connections open and silent: twenty
    # mounts and unmounts by the board's own tools, then twenty pulls and
    # inserts by boardctl on the host, all succeed beside them.
    flood='
import os, socket, sys
n = 0
held = []
while not os.path.exists("/tmp/stop"):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        s.connect("\0tavboard-card-mount")
        held.append(s)
        n += 1
    except OSError:
        s.close()
    if len(held) > 4:
        held.pop(0).close()
    if n % 200 == 0:
        with open("/tmp/flood%s.new" % sys.argv[1], "w") as f:
            f.write(str(n))
        os.rename("/tmp/flood%s.new" % sys.argv[1], "/tmp/flood%s" % sys.argv[1])'
    cmd='
        for i in 1 2 3 4 5 6 7 8; do python3 -c "$1" $i & done
        for i in 1 2 3 4 5 6 7 8; do
            while [ "$(cat /tmp/flood$i 2>/dev/null || echo 0)" -lt 1000 ]; do sleep 0.1; done
        done
        failed=0
        for i in $(seq 20); do
            mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || failed=$((failed + 1))
            umount /mnt/mmc/ || failed=$((failed + 1))
        done
        echo "mounts done, $failed failed"
        while [ ! -e /tmp/stop ]; do sleep 0.1; done
        wait'
    "$BOARDSIM" run --board-dir "$B" -- sh -c "$cmd" sh "$flood" >"$SCRATCH/out" 2>&1 &
    BG=$!
    wait_for 300 grep -q '^mounts done' "$SCRATCH/out" || fail "the mounts beside the flood: $(cat "$SCRATCH/out")"
    grep -q '^mounts done, 0 failed' "$SCRATCH/out" || fail "mounts failed beside the flood: $(cat "$SCRATCH/out")"
    for i in $(seq 20); do
        "$BOARDCTL" --board-dir "$B" card remove >"$SCRATCH/ctl" 2>&1 || fail "card remove $i beside the flood: $(cat "$SCRATCH/ctl")"
        "$BOARDCTL" --board-dir "$B" card insert >"$SCRATCH/ctl" 2>&1 || fail "card insert $i beside the flood: $(cat "$SCRATCH/ctl")"
    done
    # The flood still goes on after the last pull.
    n=$(on_board cat /tmp/flood1)
    flood_on() { [ "$(on_board cat /tmp/flood1)" -gt "$n" ]; }
    wait_for 60 flood_on || fail "the flood had ended"
    stop_board
    pass ;;

uart)
    # The board writes a line to UART2 every 0.2 s and waits for the
    # platform's "$TEST,START"; the peer is a program on the host.
    cmd='
        (i=0; while [ ! -e /tmp/stop ]; do printf "\$TEST,LINE,%d\r\n" $i > /dev/ttyAMA2; i=$((i + 1)); sleep 0.2; done) &
        got=$(head -c 13 /dev/ttyAMA2)
        touch /tmp/stop
        wait
        echo "got $got"'
    "$BOARDSIM" run --board-dir "$B" -- sh -c "$cmd" >"$SCRATCH/out" 2>&1 &
    BG=$!
    wait_for 60 test -e "$B/init.pid" || fail "board did not come up: $(cat "$SCRATCH/out")"
    python3 - "$B/run/uart2.sock" <<'EOF' || fail "the host peer"
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.settimeout(60)
seen = b""
end = time.monotonic() + 60
while b"$TEST,LINE," not in seen and time.monotonic() < end:
    data = s.recv(4096)
    if not data:
        break
    seen += data
if b"$TEST,LINE," not in seen:
    sys.exit("no line from the board: %r" % seen)
s.sendall(b"$TEST,START\r\n")
EOF
    wait_for 60 gone "$BG" || fail "the board did not read what the host peer sent"
    wait "$BG" || fail "board ended with status $?: $(cat "$SCRATCH/out")"
    BG=
    grep -q 'got \$TEST,START' "$SCRATCH/out" || fail "the board read: $(cat "$SCRATCH/out")"
    pass ;;

hostlock)
    ATTACK=$BUILD/bin/board_state_attack
    # boardctl from the host, checked: it ends by itself within limit s,
    # with 0, or with 1 saying that the board's state does not answer.
    # Its bound on a board that holds it up is 13 s (10 s to start the
    # command in the board, 3 s of waits on the state).
    limit=30
    runs=0
    ctl() {
        local start=$SECONDS st took
        timeout -s KILL 120 "$BOARDCTL" --board-dir "$B" "$@" >"$SCRATCH/out" 2>&1
        st=$?
        took=$((SECONDS - start))
        runs=$((runs + 1))
        echo "boardctl $*: status $st after $took s"
        [ "$st" != 137 ] || fail "boardctl $*: killed after 120 s"
        [ "$st" -lt 128 ] || fail "boardctl $* died of signal $((st - 128)): $(cat "$SCRATCH/out")"
        [ "$took" -le "$limit" ] || fail "boardctl $* took $took s"
        case $st in
        0) ;;
        # (In a sanitizer's build the program in the board reports its own
        # crash and ends with 1.)
        1) grep -q "the board's state does not answer\|Sanitizer:DEADLYSIGNAL" "$SCRATCH/out" ||
               fail "boardctl $* failed without saying why: $(cat "$SCRATCH/out")" ;;
        *) fail "boardctl $* ended with status $st: $(cat "$SCRATCH/out")" ;;
        esac
        ctl_status=$st
    }
    # attack MODE ARGS...: the hostile program in the board, until stop_attack.
    attack() {
        on_board rm -f /tmp/attack.stop /tmp/attack.stop.ready
        on_board "$ATTACK" "$@" &
        attacker=$!
        wait_for 60 on_board test -e /tmp/attack.stop.ready || fail "the attack $1 did not begin"
    }
    stop_attack() {
        on_board touch /tmp/attack.stop
        wait_for 180 gone "$attacker" || fail "the attacker did not end"
        wait "$attacker" || fail "the attacker ended with status $?"
    }
    start_board
    # Holders caught and stopped: each goes on, or finds its lock's list
    # words or owner rewritten, or is left stopped.
    # Each run changes a line, so its holder also journals under the lock;
    # on a busy machine the watcher may miss a holder, so the runs go on
    # (up to 60) until it has caught one.
    attack catch /tmp/attack.rec /tmp/attack.stop
    seen_any() { on_board grep -qv "^caught 0 checked 0 foreign 0 " /tmp/attack.rec 2>/dev/null; }
    i=0
    while [ "$i" -lt 12 ] || { [ "$i" -lt 60 ] && ! seen_any; }; do
        i=$((i + 1))
        case $((i % 4)) in 0) ctl key down ;; 1) ctl key up ;; 2) ctl usb off ;; 3) ctl usb on ;; esac
    done
    extra=$((i - 12))
    stop_attack
    rec=$(on_board cat /tmp/attack.rec) || fail "no record of the attack"
    echo "the attack: $rec"
    read -r _ caught _ checked _ foreign _ outside _ <<< "$rec"
    [ "$foreign" = 0 ] || fail "the state's lock was held by a process outside the board: $rec"
    [ "$outside" = 0 ] || fail "the lock's list words pointed outside its holder's memory: $rec"
    [ "$caught" -ge 1 ] && [ "$checked" = "$caught" ] || fail "no holder of the lock was caught: $rec"
    # A made-up owner written again and again, then a priority-inheritance
    # kind with a made-up owner.
    attack owner /tmp/attack.stop
    for i in $(seq 4); do ctl key up; [ "$ctl_status" = 1 ] || fail "key up went through a made-up owner"; done
    stop_attack
    attack pi /tmp/attack.stop
    for i in $(seq 4); do ctl regs; [ "$ctl_status" = 1 ] || fail "regs went through a made-up owner"; done
    stop_attack
    [ "$runs" = $((20 + extra)) ] || fail "boardctl ran $runs times"
    # With a lock of its own again, the board answers.
    "$BOARDCTL" --board-dir "$B" key up >"$SCRATCH/out" 2>&1 || fail "the board's state after the attacks: $(cat "$SCRATCH/out")"
    stop_board
    pass ;;

pidfile)
    start_board
    pid=$(cat "$B/init.pid") || fail "no init.pid in the board directory"
    on_board sh -c 'rm -f /run/board/init.pid; echo 1 > /run/board/init.pid; rm -f /run/board/init.pid
        for f in $(find / -xdev -name init.pid 2>/dev/null); do rm -f "$f"; echo 1 > "$f"; done; true' 2>/dev/null
    [ "$(cat "$B/init.pid")" = "$pid" ] || fail "init.pid was changed from the board: $(cat "$B/init.pid")"
    "$BOARDCTL" --board-dir "$B" key up >"$SCRATCH/out" 2>&1 || fail "boardctl after the attack: $(cat "$SCRATCH/out")"
    on_board true || fail "boardsim exec after the attack"
    stop_board
    [ ! -e "$B/init.pid" ] || fail "init.pid stays after the board"
    pass ;;

planted)
    ATTACK=$BUILD/bin/board_state_attack
    H=$SCRATCH/host
    mkdir -p "$H"
    echo "host's own" > "$H/victim"
    # Ten years back: a clock set in the board, to be kept.
    offset=-315360000
    plant='
        cd /run/board || exit 2
        for n in state.new journal uart2.log speaker.pcm; do
            rm -f "$n"
            mkdir -p "$n/a/b/c" && touch "$n/keep" "$n/a/b/c/keep" && ln -s '"$H"'/victim "$n/a/link" || exit 3
            d="$n/deep"
            for i in $(seq 200); do d="$d/d"; done
            mkdir -p "$d" || exit 4
        done'
    "$BOARDSIM" run --board-dir "$B" -- sh -c '"$1" rtc-set /run/board/state "$2" && eval "$3"' sh \
        "$ATTACK" "$offset" "$plant" >"$SCRATCH/out" 2>&1 || fail "the planting board: $(cat "$SCRATCH/out")"
    [ -f "$B/run/state" ] && [ "$("$ATTACK" rtc-get "$B/run/state")" = "$offset" ] ||
        fail "the state was not written back past a folder at state.new"
    "$BOARDSIM" run --board-dir "$B" -- sh -c '
        for n in journal uart2.log; do test -f "/run/board/$n" || { echo "no file $n"; exit 3; }; done
        boardctl key up && test "$("$1" rtc-get /run/board/state)" = "$2"' sh "$ATTACK" "$offset" \
        >"$SCRATCH/out" 2>&1 || fail "the next boot: $(cat "$SCRATCH/out")"
    [ "$(cat "$H/victim")" = "host's own" ] || fail "a host file was changed through a planted link"
    left=$(ls -A "$B/run" | grep -E '^(state\.new|\.removing\.)' || true)
    [ -z "$left" ] || fail "left in run: $left"
    for n in journal uart2.log; do [ -f "$B/run/$n" ] || fail "$n is not a file after the next boot"; done
    pass ;;

rtc)
    ATTACK=$BUILD/bin/board_state_attack
    offset=-315360000
    "$BOARDSIM" run --board-dir "$B" -- "$ATTACK" rtc-set /run/board/state "$offset" || fail "the first board"
    # The board writes INT64_MAX over the clock's offset; tavclock reads the
    # clock and would set the system's from it.
    tavclock=
    [ -x "$BUILD/bin/tavclock" ] && tavclock=/app/tavclock
    "$BOARDSIM" run --board-dir "$B" -- sh -c '"$1" rtc-set /run/board/state 0x7fffffffffffffff || exit 3
        [ -z "$2" ] || "$2"' sh "$ATTACK" "$tavclock" >"$SCRATCH/out" 2>&1 || fail "the attacking board: $(cat "$SCRATCH/out")"
    ! grep -q "date -s\|rtc-time: [0-9]\{15\}" "$SCRATCH/out" || fail "the wild clock was used: $(cat "$SCRATCH/out")"
    ! grep -q " date -s" "$B/run/journal" || fail "date -s ran: $(grep " date -s" "$B/run/journal")"
    if [ -n "$tavclock" ]; then
        grep -q "hi_rtc read refused" "$B/run/journal" || fail "the clock was read: $(grep hi_rtc "$B/run/journal")"
    fi
    [ "$("$ATTACK" rtc-get "$B/run/state")" = "$offset" ] || fail "a wild clock offset was written back"
    # A damaged state in the directory (as an older launcher may have kept
    # it): the next board's clock starts afresh, and tavclock sets a
    # sound date.
    "$ATTACK" rtc-set "$B/run/state" 0x7fffffffffffffff
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'test "$("$1" rtc-get /run/board/state)" = 0 || exit 3
        [ -z "$2" ] || "$2"' sh "$ATTACK" "$tavclock" >"$SCRATCH/out" 2>&1 || fail "the next board: $(cat "$SCRATCH/out")"
    grep -q "damaged: the hardware clock starts afresh" "$SCRATCH/out" || fail "no word of the damaged state: $(cat "$SCRATCH/out")"
    if [ -n "$tavclock" ]; then
        grep -q "date -s 20[0-9]\{10\}\.[0-9][0-9]" "$SCRATCH/out" || fail "tavclock: $(cat "$SCRATCH/out")"
    fi
    pass ;;

*)
    echo "unknown case $CASE" >&2
    exit 2 ;;
esac
