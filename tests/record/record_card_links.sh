#!/usr/bin/env bash
# A card prepared with links into the device's own files, then tavrec:
#  - links in place of the recorder's folders (INDEX -> /home, which the
#    start clears when VIDEO is empty; PHOTO -> /home; log -> /app;
#    GPSTrail -> /home with a left-over trail file there): each link is
#    removed and a real folder made (said so); index pictures land on the
#    card, nothing of /home is deleted or added;
#  - links at the names of the files the phone app asks for
#    (tmp/mp4_list.xml -> /mnt/cfg/cdr_syscfg.xml with command 4,
#    tmp/cdr_syscfg.xml -> /app/tavclock with command 13 and with a
#    setting changed by command 14, tmp/cdr_sdinfo.xml ->
#    /home/cdr_syscfg.xml with command 9): each link is replaced by the
#    file, its target unchanged;
#  - the card pulled and put back with log -> /app, GPSTrail -> /home and
#    a file named tmp: at that mount the links are removed and real
#    folders made, the file set aside as tmp.old; a photo's event-log
#    item and RMC sentences reach the card, nothing lands in /app or /home.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -80; exit 1; }
started() { in_out "register g_stop_check_fun_callbak"; }
sums() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }

# A first board seeds /home with the factory files; the bait trail file
# is put there on the host.
"$build/bin/boardsim" run --board-dir "$b" -- /bin/true > "$out" 2>&1 || fail "no board"
echo '$GPRMC,bait' > "$b/home/gps_20260101000000.gp"
home_before=$(sums "$b/home" | grep -v ' ./cdr_syscfg.xml$')
mkdir -p "$b/card/tmp"
ln -s /home "$b/card/INDEX"
ln -s /home "$b/card/PHOTO"
ln -s /app "$b/card/log"
ln -s /home "$b/card/GPSTrail"
ln -s /mnt/cfg/cdr_syscfg.xml "$b/card/tmp/mp4_list.xml"
ln -s /app/tavclock "$b/card/tmp/cdr_syscfg.xml"

"$build/bin/boardsim" run --board-dir "$b" -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" started || fail "tavrec did not start"
# "Start CDR" goes to the event log on the card, not through the link
wait_for "$step_limit" eval 'grep -qs "Start CDR" "$b"/card/log/cdr_log*.xml' || fail "no 'Start CDR' in the card's log"
tavclock=$(on_board sha256sum /app/tavclock)
for d in INDEX PHOTO log GPSTrail tmp; do
  [ -d "$b/card/$d" ] && [ ! -L "$b/card/$d" ] || fail "$d is not a real folder on the card"
done
for d in INDEX PHOTO log GPSTrail; do
  in_out "/mnt/mmc/$d is not a folder (a link): removed, the folder made" || fail "no word on the link $d"
done
# an index picture every 20 s
wait_for "$step_limit" eval 'ls "$b/card/INDEX/" | grep -q "\.jpg$"' || fail "no index picture on the card"
[ "$(sums "$b/home" | grep -v ' ./cdr_syscfg.xml$')" = "$home_before" ] || fail "/home changed"
grep -q '<cdrSystemCfg>' "$b/home/cdr_syscfg.xml" || fail "/home/cdr_syscfg.xml damaged"
on_board sh -c 'ls /app | grep -q cdr_log' && fail "an event log went to /app"

cfg=$(cat "$b/home/cdr_syscfg.xml")
name=$(grep -o '<name>[^<]*</name>' <<< "$cfg" | head -1 | sed 's/<[^>]*>//g')
password=$(grep -o '<password>[^<]*</password>' <<< "$cfg" | head -1 | sed 's/<[^>]*>//g')
# replant: the start's settings copy replaced the link it met
on_board ln -sf /mnt/cfg/cdr_syscfg.xml /mnt/mmc/tmp/mp4_list.xml
on_board ln -sf /app/tavclock /mnt/mmc/tmp/cdr_syscfg.xml
on_board ln -sf /home/cdr_syscfg.xml /mnt/mmc/tmp/cdr_sdinfo.xml
cfg_sum=$(sha256sum < "$b/cfg/cdr_syscfg.xml")
home_cfg_sum=$(sha256sum < "$b/home/cdr_syscfg.xml")
on_board "$build/bin/app_session" "$name" "$password" 4 13 9 > "$tmp/app.out" 2>&1 || fail "app: $(cat "$tmp/app.out")"
grep -qx '4 mp4_list.xml' "$tmp/app.out" && grep -qx '13 cdr_syscfg.xml' "$tmp/app.out" || fail "app: $(cat "$tmp/app.out")"
[ "$(sha256sum < "$b/cfg/cdr_syscfg.xml")" = "$cfg_sum" ] || fail "command 4 wrote /mnt/cfg/cdr_syscfg.xml"
[ "$(sha256sum < "$b/home/cdr_syscfg.xml")" = "$home_cfg_sum" ] || fail "command 9 wrote /home/cdr_syscfg.xml"
[ "$(on_board sha256sum /app/tavclock)" = "$tavclock" ] || fail "command 13 wrote /app/tavclock"
for f in mp4_list.xml cdr_syscfg.xml cdr_sdinfo.xml; do
  [ -f "$b/card/tmp/$f" ] && [ ! -L "$b/card/tmp/$f" ] || fail "tmp/$f is not the file"
done
grep -q '<cdrMp4>' "$b/card/tmp/mp4_list.xml" || fail "tmp/mp4_list.xml is not the list"
cmp -s "$b/card/tmp/cdr_syscfg.xml" "$b/home/cdr_syscfg.xml" || fail "tmp/cdr_syscfg.xml is not the settings"

# a setting saved: its copies replace the link, never write through it
on_board ln -sf /app/tavclock /mnt/mmc/tmp/cdr_syscfg.xml
on_board "$build/bin/app_session" "$name" "$password" '14=cdrSystemCfg.osd.logo="0"' > "$tmp/app.out" 2>&1 \
  || fail "app: $(cat "$tmp/app.out")"
grep -qx '14 OK' "$tmp/app.out" || fail "app: $(cat "$tmp/app.out")"
[ "$(on_board sha256sum /app/tavclock)" = "$tavclock" ] || fail "the settings copy wrote /app/tavclock"
[ ! -L "$b/card/tmp/cdr_syscfg.xml" ] && cmp -s "$b/card/tmp/cdr_syscfg.xml" "$b/home/cdr_syscfg.xml" \
  || fail "the settings copy on the card is not the settings"
cmp -s "$b/cfg/cdr_syscfg.xml" "$b/home/cdr_syscfg.xml" || fail "the /mnt/cfg copy is not the settings"

# The card pulled, links and a file planted in place of its other folders,
# and put back.
"$build/bin/boardctl" --board-dir "$b" card remove
wait_for "$step_limit" in_out "...TF card removed..." || fail "the pulled card was not noticed"
rm -rf "$b/card/log" "$b/card/GPSTrail" "$b/card/tmp"
ln -s /app "$b/card/log"
ln -s /home "$b/card/GPSTrail"
echo "not a folder" > "$b/card/tmp"
mounts=$(count_out "...load TF card success...")
"$build/bin/boardctl" --board-dir "$b" card insert
wait_for "$step_limit" eval '[ "$(count_out "...load TF card success...")" -gt "$mounts" ]' \
  || fail "the card put back was not mounted"
for d in log GPSTrail tmp; do
  wait_for "$step_limit" eval '[ -d "$b/card/$d" ] && [ ! -L "$b/card/$d" ]' \
    || fail "$d is not a real folder on the card put back"
done
for d in log GPSTrail; do
  [ "$(count_out "/mnt/mmc/$d is not a folder (a link): removed, the folder made")" -ge 2 ] \
    || fail "no word on the link $d at the second mount"
done
in_out "/mnt/mmc/tmp is not a folder (a file): renamed tmp.old, the folder made" || fail "no word on the file tmp"
[ "$(cat "$b/card/tmp.old")" = "not a folder" ] || fail "the file tmp was not set aside as tmp.old"
# the event log and the trail are written on the card put back
on_board "$build/bin/app_session" "$name" "$password" 7 > "$tmp/app.out" 2>&1 || fail "app: $(cat "$tmp/app.out")"
photo=$(sed -n 's/^7 \([0-9_]*\.jpg\)$/\1/p' "$tmp/app.out")
[ -n "$photo" ] || fail "no photo: $(cat "$tmp/app.out")"
wait_for "$step_limit" eval 'grep -qs "${photo%.jpg}" "$b"/card/log/cdr_log*.xml' \
  || fail "the photo $photo is not in the event log of the card put back"
on_board python3 "$(dirname "$0")/trail_uart.py" send 121212 3
wait_for "$step_limit" eval 'grep -qs "GNRMC,121212" "$b"/card/GPSTrail/gps_*.gp' \
  || fail "the RMC sentences are not in the trail of the card put back"
[ "$(sums "$b/home" | grep -v ' ./cdr_syscfg.xml$')" = "$home_before" ] || fail "/home changed after the card came back"
on_board sh -c 'ls /app | grep -q cdr_log' && fail "an event log went to /app after the card came back"
echo "card links: ok"
