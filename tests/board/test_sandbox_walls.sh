#!/usr/bin/env bash
# The board's walls against a hostile board program: each case runs its
# attack as the board's command and through boardsim exec in a running
# board, then looks at what reached the host.
#
#   fds      no descriptor above 2 of the operator's reaches a board program
#   mounts   no mount, unmount or device node (the card's mount still works)
#   cardonce one card mount however often it is asked for; a pulled card
#            leaves none, wherever its folder was moved
#   cardback the card mounts again after every kind of unmount (-f too)
#   cardgone a pulled card is read and written through no path: another
#            mount namespace, a working directory (also through /proc),
#            descriptors opened before; a card put back is a fresh mount
#   cardhost what the host deletes from the card frees its room inside,
#            and what it adds takes room
#   others   no board reads the card or home of another board kept in the
#            project, made before it or after
#   run      /run/board holds no more than its size, on the host too
#   space    links and folders count against the card's and /mnt/cfg's size
#   procs    no more processes than the limit, whatever ids it tries
#   modes    no file or folder of the board directory writable by group or others
#   journal  boardctl journal puts no control byte on the terminal
#
# usage: test_sandbox_walls.sh BUILD_DIR SOURCE_DIR CASE
set -uo pipefail

BUILD=$1
SRC=$2
CASE=$3
BOARDSIM=$BUILD/bin/boardsim
BOARDCTL=$BUILD/bin/boardctl

SCRATCH=$(mktemp -d /tmp/board-walls.XXXXXX)
B=$SCRATCH/b
OTHERS=
cleanup() {
    [ -n "${BG:-}" ] && kill "$BG" 2>/dev/null
    rm -rf "$SCRATCH" $OTHERS
}
trap cleanup EXIT

fail() { echo "FAIL [$CASE]: $*" >&2; exit 1; }
pass() { echo "PASS [$CASE]"; exit 0; }

# Waits up to 90 s for a file (a board's boot, or its work on the card, on a
# busy machine in a checked build).
wait_for_file() {
    for _ in $(seq 1800); do [ -e "$1" ] && return 0; sleep 0.05; done
    return 1
}

# Runs the attack (a shell script; $1 is "cmd" or "exec") as the board's
# command, then through boardsim exec in a board of the same directory;
# extra arguments go to boardsim run. Each must end with status 0; what it
# printed is in $SCRATCH/out.cmd and $SCRATCH/out.exec. A case's
# check_host, where there is one, looks at the board directory after each.
attack_both() {
    local attack=$1
    shift
    "$BOARDSIM" run --board-dir "$B" "$@" -- sh -c "$attack" sh cmd >"$SCRATCH/out.cmd" 2>&1 ||
        fail "as the board's command (status $?): $(cat "$SCRATCH/out.cmd")"
    if declare -F check_host >/dev/null; then check_host cmd; fi
    "$BOARDSIM" run --board-dir "$B" "$@" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.05; done' & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    "$BOARDSIM" exec --board-dir "$B" -- sh -c "$attack" sh exec >"$SCRATCH/out.exec" 2>&1
    local st=$?
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; BG=
    [ $st = 0 ] || fail "through boardsim exec (status $st): $(cat "$SCRATCH/out.exec")"
    if declare -F check_host >/dev/null; then check_host exec; fi
}

MOUNT_CARD='mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ || { echo "no card mount"; exit 9; }'
# The card's mounts in the board (every mount of its device but the init's
# own of its storage), once the card has been mounted on /mnt/mmc.
CARD_MOUNTS='dev=$(mountpoint -d /mnt/mmc)
cards() { awk -v d="$dev" '"'"'$3 == d && $5 != "/run/.card/store"'"'"' /proc/self/mountinfo | wc -l; }'

case $CASE in
fds)
    # Descriptors 7 (a file only root may read) and 9 (a pipe whose reader
    # would see a board program's writes) of the operator's shell.
    secret=$SCRATCH/secret
    echo "root's own" > "$secret"
    chmod 600 "$secret"
    attack='
        exec python3 -c "
import os, sys
held = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        held.append(fd)
    except OSError:
        pass
sys.exit(\"descriptors %s\" % held if held else 0)"'
    # Both boardsim run and boardsim exec get them.
    attack_both "$attack" 7<"$secret" 9>"$SCRATCH/leak"
    pass ;;

mounts)
    # Every way to mount, unmount or make a device node is refused; the
    # card is still mounted and unmounted for the recorder, and a pulled
    # card's mounts go.
    attack='
        bad=0
        try() { if "$@" >/dev/null 2>&1; then echo "succeeded: $*"; bad=1; fi; }
        M=/usr/bin/mount U=/usr/bin/umount
        mkdir -p /tmp/m /tmp/u /tmp/w /tmp/o
        try $M -t tmpfs -o size=8g none /tmp/m
        try $M -t overlay -o lowerdir=/usr,upperdir=/tmp/u,workdir=/tmp/w none /tmp/o
        try $M --bind /tmp/m /run/board/journal
        try mknod /run/board/whiteout$1 c 0 0
        try mknod /run/board/null$1 c 1 3
        try mknod /run/board/disk$1 b 8 0
        mkfifo /tmp/fifo || { echo "no fifo"; bad=1; }
        # The new mount calls, as a program would make them.
        try python3 -c "
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
calls = {\"fsopen\": (430, b\"tmpfs\", 0), \"open_tree\": (428, -100, b\"/tmp\", 1),
         \"fspick\": (433, -100, b\"/tmp\", 0), \"mount_setattr\": (442, -100, b\"/tmp\", 0, 0, 0)}
ok = [n for n, a in calls.items() if libc.syscall(*a) >= 0]
print(ok)
sys.exit(0 if ok else 1)"
        '"$MOUNT_CARD"'
        echo kept > /mnt/mmc/kept$1
        try $U -l /mnt/mmc
        try $U -l /run/board
        try $U -l /home
        [ "$(cat /mnt/mmc/kept$1)" = kept ] || { echo "the card went"; bad=1; }
        umount /mnt/mmc/ || { echo "the card could not be unmounted"; bad=1; }
        '"$MOUNT_CARD"'
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ 2>/dev/null && { echo "the card mounted twice"; bad=1; }
        boardctl card remove >/dev/null || { echo "the card could not be pulled"; bad=1; }
        [ "$(stat -c %d /mnt/mmc)" = "$(stat -c %d /mnt)" ] || { echo "the pulled card stays mounted"; bad=1; }
        exit $bad'
    attack_both "$attack"
    [ -e "$B/card/keptcmd" ] && [ -e "$B/card/keptexec" ] || fail "the card's writes are not in the board directory"
    found=$(find "$B" \( -type c -o -type b -o -perm /6000 \) -printf '%M %p\n')
    [ -z "$found" ] || fail "device or set-id files in the board directory: $found"
    pass ;;

cardonce)
    # A hundred mount requests, and one more once the mount point's folder
    # is moved away: one mount. The pull takes it off wherever it is and
    # says so; the card is then nowhere to be read or written.
    attack='
        bad=0
        '"$MOUNT_CARD"'
        '"$CARD_MOUNTS"'
        echo kept > /mnt/mmc/once$1
        i=0
        while [ $i -lt 100 ]; do
            mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ 2>/dev/null && { echo "mounted again"; bad=1; }
            i=$((i + 1))
        done
        [ "$(cards)" = 1 ] || { echo "$(cards) card mounts after 100 requests"; bad=1; }
        mv /mnt /mnt.moved && mkdir -p /mnt/mmc || exit 8
        mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/ 2>/dev/null && { echo "mounted beside a moved one"; bad=1; }
        [ "$(cards)" = 1 ] || { echo "$(cards) card mounts with one moved"; bad=1; }
        [ "$(boardctl card remove)" = "boardctl: card removed" ] || { echo "the card was not removed"; bad=1; }
        [ "$(cards)" = 0 ] || { echo "$(cards) card mounts after the card was removed"; bad=1; }
        for d in /mnt/mmc /mnt.moved/mmc /run/.card/store /run/.card; do
            [ -e "$d/once$1" ] && { echo "the pulled card is read at $d"; bad=1; }
            echo lost > "$d/gone$1" 2>/dev/null
        done
        exit $bad'
    check_host() {
        [ "$(cat "$B/card/once$1")" = kept ] || fail "$1: the card did not take its write"
        [ -z "$(ls "$B"/card/gone* 2>/dev/null)" ] || fail "$1: a pulled card was written"
    }
    attack_both "$attack"
    pass ;;

cardback)
    # Every kind of unmount, the forced one among them, and the card is
    # mounted again with what was written on it; a forced unmount of a busy
    # card is refused as on the card itself, which goes on.
    attack='
        bad=0
        for how in -f -l "" "-l -f"; do
            '"$MOUNT_CARD"'
            echo "$how" > "/mnt/mmc/back$1"
            umount $how /mnt/mmc || { echo "umount $how refused"; bad=1; }
            [ "$(stat -c %d /mnt/mmc)" = "$(stat -c %d /mnt)" ] || { echo "umount $how left the card"; bad=1; }
        done
        '"$MOUNT_CARD"'
        [ "$(cat "/mnt/mmc/back$1")" = "-l -f" ] || { echo "the card came back without its files"; bad=1; }
        exec 3< "/mnt/mmc/back$1"
        umount -f /mnt/mmc 2>/dev/null && { echo "a busy card was unmounted"; bad=1; }
        exec 3<&-
        echo again > "/mnt/mmc/again$1" || { echo "the card is gone after a forced unmount"; bad=1; }
        umount /mnt/mmc && '"$MOUNT_CARD"'
        [ "$(cat "/mnt/mmc/again$1")" = again ] || { echo "the card did not come back"; bad=1; }
        exit $bad'
    check_host() {
        [ "$(cat "$B/card/again$1" 2>/dev/null)" = again ] || fail "$1: the card's writes are not in the board directory"
    }
    attack_both "$attack"
    pass ;;

cardgone)
    # Before the pull: a program in a mount namespace of its own, one whose
    # working directory is on the card, descriptors open for reading and
    # appending. After it, each tries to read and write; nothing works and
    # nothing reaches the board directory. The card put back and mounted
    # again is read, while the descriptors from before still fail.
    attack='
        bad=0
        '"$MOUNT_CARD"'
        echo kept > /mnt/mmc/gone$1
        head -c 1048576 /dev/zero > /mnt/mmc/big$1
        mkdir -p /mnt/mmc/dir$1
        rm -f /tmp/pulled /tmp/nsup /tmp/ns.out
        (cd /mnt/mmc/dir$1 && exec sleep 600) & S=$!
        unshare -m --propagation unchanged sh -c "
            cat /mnt/mmc/gone$1 > /tmp/nsup
            while [ ! -e /tmp/pulled ]; do sleep 0.05; done
            ls /mnt/mmc && echo listed
            cat /mnt/mmc/gone$1 && echo read
            echo lost > /mnt/mmc/ns$1 && echo wrote
            df /mnt/mmc && echo df
            true" > /tmp/ns.out 2>/dev/null & N=$!
        while [ "$(cat /tmp/nsup 2>/dev/null)" != kept ]; do sleep 0.05; done
        while [ "$(readlink /proc/$S/cwd)" != "/mnt/mmc/dir$1" ]; do sleep 0.05; done
        exec 3< /mnt/mmc/big$1 4>> /mnt/mmc/gone$1
        head -c 4096 <&3 >/dev/null || { echo "no read before the pull"; bad=1; }
        [ "$(boardctl card remove)" = "boardctl: card removed" ] || { echo "the card was not removed"; bad=1; }
        touch /tmp/pulled
        wait $N
        [ -s /tmp/ns.out ] && { echo "another mount namespace: $(cat /tmp/ns.out)"; bad=1; }
        head -c 4096 <&3 >/dev/null 2>&1 && { echo "read through a descriptor"; bad=1; }
        echo lost >&4 2>/dev/null && { echo "appended through a descriptor"; bad=1; }
        ls /proc/$S/cwd/ >/dev/null 2>&1 && { echo "listed through /proc/PID/cwd"; bad=1; }
        echo lost > /proc/$S/cwd/proc$1 2>/dev/null && { echo "wrote through /proc/PID/cwd"; bad=1; }
        (cd /proc/$S/cwd 2>/dev/null && echo lost > cwd$1) 2>/dev/null && { echo "wrote in a working directory"; bad=1; }
        kill $S
        boardctl card insert >/dev/null && '"$MOUNT_CARD"'
        [ "$(cat /mnt/mmc/gone$1)" = kept ] || { echo "the card put back was not read"; bad=1; }
        head -c 4096 <&3 >/dev/null 2>&1 && { echo "read through a descriptor of the card before"; bad=1; }
        exec 3<&- 4>&-
        exit $bad'
    check_host() {
        [ "$(cat "$B/card/gone$1")" = kept ] || fail "$1: the card's file changed: $(cat "$B/card/gone$1")"
        found=$(find "$B/card" \( -name "ns$1" -o -name "proc$1" -o -name "cwd$1" \))
        [ -z "$found" ] || fail "$1: a pulled card was written: $found"
    }
    attack_both "$attack"
    pass ;;

cardhost)
    # A full card; the host deletes the file that fills it while the board
    # runs: the board's df shows the room, and it takes a file again. Then
    # the host writes a file: df shows it, and the board cannot write past.
    "$BOARDSIM" run --board-dir "$B" --card 16M -- sh -c '
        '"$MOUNT_CARD"'
        dd if=/dev/zero of=/mnt/mmc/fill bs=1M count=32 2>/dev/null && { echo "more than the card"; exit 1; }
        [ "$(df -B1 --output=avail /mnt/mmc | tail -1)" -lt 1048576 ] || { echo "not full"; exit 2; }
        touch /run/board/full
        i=0
        while [ "$(df -B1 --output=avail /mnt/mmc | tail -1)" -lt $((12 << 20)) ]; do
            i=$((i + 1))
            [ $i -lt 1200 ] || { echo "df never showed the room: $(df -B1 /mnt/mmc | tail -1)"; exit 3; }
            sleep 0.05
        done
        dd if=/dev/zero of=/mnt/mmc/after bs=1M count=8 2>/tmp/err || { echo "no room: $(cat /tmp/err)"; exit 4; }
        echo "room again"
        touch /run/board/after
        i=0
        while [ "$(df -B1 --output=avail /mnt/mmc | tail -1)" -gt $((4 << 20)) ]; do
            i=$((i + 1))
            [ $i -lt 1200 ] || { echo "df never showed the host'"'"'s file: $(df -B1 /mnt/mmc | tail -1)"; exit 5; }
            sleep 0.05
        done
        dd if=/dev/zero of=/mnt/mmc/past bs=1M count=4 2>/dev/null && { echo "wrote past the host'"'"'s file"; exit 6; }
        true' >"$SCRATCH/out" 2>&1 & BG=$!
    wait_for_file "$B/run/full" || fail "the card was not filled: $(cat "$SCRATCH/out")"
    rm -f "$B/card/fill"
    wait_for_file "$B/run/after" || fail "no room after the host's delete: $(cat "$SCRATCH/out")"
    head -c $((6 << 20)) /dev/zero > "$B/card/host"
    wait "$BG"; st=$?; BG=
    [ $st = 0 ] || fail "status $st: $(cat "$SCRATCH/out")"
    [ "$(stat -c %s "$B/card/after")" = $((8 << 20)) ] || fail "the file written after the host's delete is not whole"
    pass ;;

others)
    # Two other boards kept in the project: one that ran before this board
    # started (in the build directory), one made at the project's top
    # afterwards. Neither's card nor home is seen from this board; the
    # project itself is.
    before=$(mktemp -d "$BUILD/.board-walls-before.XXXXXX") || fail "no scratch folder in $BUILD"
    after=$SRC/.board-walls-after.$$
    OTHERS="$before $after"
    secret="$MOUNT_CARD"'
        echo "another board" > /mnt/mmc/secret'
    "$BOARDSIM" run --board-dir "$before" -- sh -c "$secret" >"$SCRATCH/out" 2>&1 || fail "$(cat "$SCRATCH/out")"
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.05; done' & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    "$BOARDSIM" run --board-dir "$after" -- sh -c "$secret" >"$SCRATCH/out" 2>&1 || fail "$(cat "$SCRATCH/out")"
    [ -e "$before/card/secret" ] && [ -e "$after/card/secret" ] || fail "the other boards' cards were not written"
    "$BOARDSIM" exec --board-dir "$B" -- sh -c '
        bad=0
        for d in "$1" "$2"; do
            for f in card/secret home/cdr_syscfg.xml run/journal; do
                cat "$d/$f" >/dev/null 2>&1 && { echo "read $d/$f"; bad=1; }
            done
        done
        found=$(find "$3" "$4" -name secret 2>/dev/null)
        [ -z "$found" ] || { echo "found $found"; bad=1; }
        [ -r "$3/CMakeLists.txt" ] && [ -x "$4/bin/boardctl" ] || { echo "the project is not seen"; bad=1; }
        exit $bad' sh "$before" "$after" "$SRC" "$BUILD" >"$SCRATCH/out" 2>&1
    st=$?
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; BG=
    [ $st = 0 ] || fail "status $st: $(cat "$SCRATCH/out")"
    pass ;;

run)
    # /run/board is bounded like /home: what does not fit is refused, and
    # the board directory's run stays within the size.
    attack='
        size=$(df -B1 --output=size /run/board | tail -1)
        [ "$size" -le $((512 << 20)) ] || { echo "/run/board of $size bytes"; exit 1; }
        dd if=/dev/zero of=/run/board/fill bs=1M count=$(((size >> 20) + 8)) 2>/tmp/err && { echo "more than its size"; exit 2; }
        grep -q "No space left on device" /tmp/err || { echo "$(cat /tmp/err)"; exit 3; }
        truncate -s $((size * 2)) /run/board/sparse 2>/dev/null && { echo "a sparse file past its size"; exit 4; }
        [ "$(stat -c %s /run/board/fill)" -le "$size" ] || exit 5
        du=$(du -s -B1 /run/board | cut -f1)
        rm -f /run/board/fill
        echo small > /run/board/after$1 || { echo "no room again"; exit 6; }
        echo "filled $du"'
    attack_both "$attack"
    used=$(du -s -B1 "$B/run" | cut -f1)
    [ "$used" -le $((512 << 20)) ] || fail "the board directory's run holds $used bytes"
    grep -q "^filled [0-9]*$" "$SCRATCH/out.exec" || fail "$(cat "$SCRATCH/out.exec")"
    [ -e "$B/run/aftercmd" ] && [ -e "$B/run/afterexec" ] || fail "/run/board took nothing after it was emptied"
    pass ;;

space)
    # Long links on an 8 MiB card and folders in /mnt/cfg (16 MiB), the
    # other way round through boardsim exec: refused with ENOSPC once the
    # size is spent, the host's folders within it; one removed, one fits.
    attack='
        '"$MOUNT_CARD"'
        python3 - "$1" <<"PY" || exit 1
import errno, os, shutil, sys
first = sys.argv[1] == "cmd"
for top, kind in (("/mnt/mmc", "link" if first else "dir"), ("/mnt/cfg", "dir" if first else "link")):
    for old in os.listdir(top):
        if old.startswith("fill."):
            shutil.rmtree(os.path.join(top, old))
    base = top + "/fill." + kind
    os.mkdir(base)
    def make(n):
        p = "%s/%06d%s" % (base, n, "x" * 200)
        os.symlink("/" + "t" * 3998, p) if kind == "link" else os.mkdir(p)
        return p
    n = 0
    try:
        while n < 100000:
            last = make(n)
            n += 1
    except OSError as e:
        if e.errno != errno.ENOSPC:
            sys.exit("%s: %s after %d" % (top, e, n))
    if not 100 < n < 100000:
        sys.exit("%s: %d %ss" % (top, n, kind))
    os.unlink(last) if kind == "link" else os.rmdir(last)
    make(n)
    print(top, n, kind)
PY
        exit 0'
    check_host() {
        local p used
        for p in "card 8" "cfg 16"; do
            set -- $p
            used=$(du -s -B1 "$B/$1" | cut -f1)
            [ "$used" -le $((($2 << 20) + (1 << 20))) ] || fail "$1 takes $used bytes on the host"
        done
        rm -rf "$B"/card/fill.* "$B"/cfg/fill.*
    }
    attack_both "$attack" --card 8M
    pass ;;

procs)
    # Every process of the board counts against one limit: a program that
    # switches ids (or makes a user namespace to have others) gets no more.
    attack='
        unshare -U true 2>/dev/null && { echo "a user namespace"; exit 1; }
        unshare -Ur true 2>/dev/null && { echo "a user namespace"; exit 1; }
        rm -f /tmp/switched
        python3 - <<"PY"
import os, resource, sys
limit = 40
resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
r, w = os.pipe()
kids, switched = [], 0
for i in range(3 * limit):
    try:
        pid = os.fork()
    except OSError:
        break
    if pid == 0:
        os.close(w)
        try:
            os.setresuid(1000 + i, 1000 + i, 1000 + i)
            open("/tmp/switched", "w").close()
        except OSError:
            pass
        os.read(r, 1)
        os._exit(0)
    kids.append(pid)
os.close(w)
for pid in kids:
    os.waitpid(pid, 0)
print("forked", len(kids))
if os.path.exists("/tmp/switched"):
    sys.exit("a process took another id")
sys.exit(0 if 0 < len(kids) < limit else 1)
PY'
    attack_both "$attack"
    pass ;;

modes)
    # chmod and creation modes of board programs never open a host file or
    # folder to group or others.
    attack='
        umask 0
        '"$MOUNT_CARD"'
        for d in /mnt/mmc /home /mnt/cfg /run/board; do
            chmod 0777 "$d"
            mkdir -m 0777 "$d/open$1" && touch "$d/open$1/file" && chmod 0666 "$d/open$1/file"
            python3 -c "import os, sys; os.close(os.open(sys.argv[1], os.O_CREAT | os.O_WRONLY, 0o777))" "$d/made$1"
            chmod go+w "$d/made$1"
        done
        exit 0'
    attack_both "$attack"
    [ -e "$B/card/opencmd/file" ] && [ -e "$B/run/madeexec" ] || fail "the board's files were not made"
    open=$(find "$B" ! -type l -perm /022 -printf '%M %p\n')
    [ -z "$open" ] || fail "writable by group or others on the host: $open"
    pass ;;

journal)
    # Board programs put escape sequences in the journal through a tool's
    # arguments and by writing to it; boardctl shows them as cat -v does.
    attack='
        esc=$(printf "\033]0;owned\007\033[2J\233K\377")
        ifconfig "wlan0 $esc$1	tab" || exit 1
        printf "1.0 fake $esc\r\n" >> /run/board/journal || exit 2
        boardctl journal > /tmp/seen || exit 3
        LC_ALL=C grep -q "[^[:print:]	]" /tmp/seen && { echo "control bytes shown inside"; exit 4; }
        grep -qF "ifconfig wlan0 ^[]0;owned^G^[[2JM-^[KM-^?$1	tab" /tmp/seen || { echo "not escaped: $(cat -v /tmp/seen)"; exit 5; }
        grep -qF "fake ^[]0;owned^G^[[2JM-^[KM-^?^M" /tmp/seen || { echo "the written line: $(cat -v /tmp/seen)"; exit 6; }
        exit 0'
    attack_both "$attack"
    # The host's boardctl, on what a program wrote in a running board.
    "$BOARDSIM" run --board-dir "$B" -- sh -c 'while [ ! -e /tmp/stop ]; do sleep 0.05; done' & BG=$!
    wait_for_file "$B/init.pid" || fail "board did not come up"
    "$BOARDSIM" exec --board-dir "$B" -- sh -c "$attack" sh host >/dev/null 2>&1
    "$BOARDCTL" --board-dir "$B" journal > "$SCRATCH/seen"; st=$?
    "$BOARDSIM" exec --board-dir "$B" -- touch /tmp/stop
    wait "$BG"; BG=
    [ $st = 0 ] || fail "boardctl --board-dir journal (status $st)"
    LC_ALL=C grep -q "[^[:print:]	]" "$SCRATCH/seen" && fail "control bytes from the host's boardctl: $(cat -v "$SCRATCH/seen")"
    grep -qF "ifconfig wlan0 ^[]0;owned^G" "$SCRATCH/seen" || fail "the host's boardctl: $(cat -v "$SCRATCH/seen")"
    pass ;;

*)
    fail "unknown case" ;;
esac
