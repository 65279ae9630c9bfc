#!/usr/bin/env bash
# What the paired remote's keys and the phone app's photo command do in a
# running tavrec, with the default settings and with photoWithVideo 2:
#  - key 1, default (photoWithVideo 1): a photo, the running segment ends
#    5 s later (cut short), no protected clip;
#  - key 2 (also with photoWithVideo 2): the segment cut short, its
#    picture kept, no protected clip;
#  - key 1 and app command 7 with photoWithVideo 2: each a protected clip in
#    GVIDEO, and its copy in tmp.
# The remote is paired as a user does: the app opens pairing, then
# `boardctl remote pair`. Each step waits for what it needs.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v '^$' "$out" | tail -40; ls -R "$b/card" 2>/dev/null | head -40; exit 1; }
fail_on_error
ctl() { "$build/bin/boardctl" --board-dir "$b" "$@"; }
app() { on_board "$build/bin/app_session" admin admin "$@"; }
count() { find "$b/card/$1" -maxdepth 1 -name "$2" 2>/dev/null | wc -l; }
# The newest finished segment's name.
last_segment() { ls "$b"/card/VIDEO/ 2>/dev/null | grep '\.MP4$' | sort | tail -1; }

# At real speed: on two busy cores, a board at twice real time left the
# photo's encoder past its 2-s deadline.
"$build/bin/boardsim" run --board-dir "$b" -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
# Pairing opens once the remote's receiver is set up (the bring-up of the
# devices follows the recording's start).
wait_for "$up_limit" in_out "register g_lt8900_fun_callbak" || fail "the remote's receiver did not start"
app '14=cdrSystemCfg.telecontroller="2"' > "$tmp/app" || fail "pairing not opened: $(cat "$tmp/app")"
ctl remote pair > "$tmp/pair" 2>&1 || fail "pairing: $(cat "$tmp/pair")"

# key CODE: the key pressed until the recorder takes it (a press within
# two seconds of the last is dropped as a repeat).
key() {
    local seen
    seen=$(count_out "iKeyValue:0$1")
    for _ in $(seq 30); do
        ctl remote key "$1" > /dev/null
        wait_for 5 eval "[ \"\$(count_out iKeyValue:0$1)\" -gt $seen ]" && return 0
    done
    fail "key $1 not taken"
}
# cut_short STEP SEGMENTS: the running segment, once more than SEGMENTS
# are finished, ended before its full length (179 s).
cut_short() {
    wait_for "$up_limit" eval "[ \"\$(count VIDEO '*.MP4')\" -gt $2 ]" || fail "$1: the segment did not end"
    case "$(last_segment)" in *_179.MP4) fail "$1: the segment was not cut short: $(last_segment)";; esac
}

# Default settings: key 1 takes a photo and cuts the segment short.
segments=$(count VIDEO "*.MP4")
photos=$(count PHOTO "*.jpg")
key 1
cut_short "key 1, default" "$segments"
wait_for "$step_limit" eval '[ "$(count PHOTO "*.jpg")" -gt "$photos" ]' || fail "key 1, default: no photo"

# photoWithVideo 2: key 2 still makes no protected clip.
app '14=cdrSystemCfg.photoWithVideo="2"' > "$tmp/app" || fail "photoWithVideo not set: $(cat "$tmp/app")"
segments=$(count VIDEO "*.MP4")
photos=$(count PHOTO "*.jpg")
key 2
cut_short "key 2" "$segments"
wait_for "$step_limit" eval '[ "$(count PHOTO "*.jpg")" -gt "$photos" ]' || fail "key 2: its picture not kept"

# protected N: the Nth protected clip in GVIDEO, and its copy in tmp. The
# clips of earlier segments were asked for first: a clip of key 1 by
# default or of key 2 would be there before this one.
protected() {
    wait_for "$up_limit" eval "[ \"\$(count GVIDEO '*.mp4')\" -ge $2 ]" || fail "$1: no protected clip"
    [ "$(count GVIDEO "*.mp4")" -eq "$2" ] || fail "$1: more protected clips than asked for: $(ls "$b/card/GVIDEO")"
    local clip
    clip=$(ls -t "$b/card/GVIDEO" | head -1)
    wait_for "$step_limit" cmp -s "$b/card/GVIDEO/$clip" "$b/card/tmp/$clip" || fail "$1: no copy of $clip in tmp"
}
key 1
protected "key 1, photoWithVideo 2" 1
segments=$(count VIDEO "*.MP4")
app 7 > "$tmp/app" || fail "app command 7: $(cat "$tmp/app")"
cut_short "app command 7, photoWithVideo 2" "$segments"
protected "app command 7, photoWithVideo 2" 2
echo "remote keys and app command 7: ok"
