#!/usr/bin/env bash
# The main job stops clean however it is stopped: the recorder closes its
# running segment and shuts down before the board ends, so the card in the
# board directory holds a finished, playable last segment, and the
# forwarded ports are free again.
#   test_run_stop.sh BUILD_DIR SOURCE_DIR CASE
#  tee   `scripts/run | tee`, Ctrl-C to the whole foreground group (as a
#        terminal sends it): the tee goes too, the script still cuts the
#        power and waits for the shut-down; the player line came first.
#  term  TERM to the script's whole process group (timeout, a service
#        manager): the same clean shut-down, and the script says a TERM
#        came.
#  kill  the script's output closed from the start (`| head -1`), the
#        player line still reaches console.log; then kill -9 of the script:
#        the board turns its ignition off itself and ends.
#  stuck a board program has written over the state's lock word: a TERM
#        still ends the script and the board (as a power cut would), and
#        the script says why.
set -euo pipefail
build=$1
src=$2
case_=$3
source "$src/tests/support/board_test_lib.sh"
log=$b/console.log
fail() { echo "FAIL: $*"; echo "--- run:"; tail -20 "$out"; echo "--- console:"; grep -av "still running:" "$log" | tail -30; grep -a "still running:" "$log" || true; echo "--- journal:"; tail -15 "$b/run/journal" 2>/dev/null; exit 1; }
in_log() { grep -qF -- "$1" "$log" 2>/dev/null; }

# Ports of our own, so the test runs beside others.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rtsp_port=$(free_port)
app_port=$(free_port)
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
board_gone() { [ ! -e "$b/init.pid" ] && port_free "$rtsp_port" && port_free "$app_port"; }
# Some seconds of the segment are on the card.
recorded() { [ "$(on_board sh -c 'cat /mnt/mmc/VIDEO/*.mp4 2>/dev/null | wc -c')" -gt 1000000 ]; }
player_line="run: live picture: ffplay -rtsp_transport tcp rtsp://127.0.0.1:$rtsp_port/live.sdp"
export RUN_BUILD=no RUN_BOARD_DIR="$b" RUN_BUILD_DIR="$build" RUN_RTSP_PORT="$rtsp_port" RUN_APP_PORT="$app_port"

# The camera records, and the script has printed its player line.
until_recording() {
    wait_for "$up_limit" in_log "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
    wait_for "$step_limit" in_out "$player_line" || fail "no player line"
    wait_for "$step_limit" recorded || fail "the segment does not grow"
}
until_script_ends() {
    wait_for "$up_limit" bash -c "! kill -0 $board_pid 2>/dev/null" || fail "scripts/run did not end"
    in_log "run: the board has ended" || fail "scripts/run did not see the board end"
}

case "$case_" in
tee)
    # Job control: the pipeline gets a process group of its own, as in a
    # terminal.
    set -m
    "$src/scripts/run" 2>&1 | tee "$out" > /dev/null &
    group=$!
    set +m
    group=$(ps -o pgid= -p "$group" | tr -d ' ')
    board_pid=$group                # the pipeline's first process: scripts/run
    until_recording
    kill -INT -- "-$group"          # what the terminal's Ctrl-C does
    until_script_ends
    ;;
term)
    # TERM to the script's whole process group, as `timeout` and service
    # managers send it: the console keeps writing the log the script
    # watches for the recorder's last line.
    set -m
    "$src/scripts/run" > "$out" 2>&1 &
    board_pid=$!
    set +m
    until_recording
    kill -TERM -- "-$board_pid"
    until_script_ends
    in_out "run: TERM: ignition off" || fail "the stop does not name the TERM"
    ;;
kill)
    "$src/scripts/run" > >(head -1 > "$out") 2>&1 &
    board_pid=$!
    wait_for "$up_limit" in_log "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
    grep -q "^run: installing\|^run: booting" "$out" || fail "the first line: $(cat "$out")"
    wait_for "$step_limit" in_log "$player_line" || fail "no player line in console.log"
    wait_for "$step_limit" recorded || fail "the segment does not grow"
    kill -9 "$board_pid"
    ;;
stuck)
    set -m
    "$src/scripts/run" > "$out" 2>&1 &
    board_pid=$!
    set +m
    wait_for "$up_limit" in_log "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
    on_board python3 -c "
import os
fd = os.open('/run/board/state', os.O_RDWR)
os.pwrite(fd, (0x3fffffff).to_bytes(4, 'little'), 16)" || fail "the lock word could not be written"
    kill -TERM -- "-$board_pid"
    wait_for "$step_limit" bash -c "! kill -0 $board_pid 2>/dev/null" || fail "scripts/run did not end on TERM"
    wait_for "$step_limit" board_gone || fail "the board did not end, or its ports stay taken"
    in_out "the board's state does not answer" || fail "scripts/run did not say why"
    in_out "ending the board as a power cut would" || fail "scripts/run did not say what it did"
    echo "ok ($case_)"
    exit 0
    ;;
*)
    echo "unknown case $case_"; exit 2 ;;
esac

wait_for "$up_limit" board_gone || fail "the board did not end, or its ports stay taken"
# The shut-down's last step: the card unmounted.
grep -q '^[0-9.]* umount /mnt/mmc/$' "$b/run/journal" || fail "the recorder did not shut down"

last=$(ls "$b"/card/VIDEO/*.MP4 2>/dev/null | sort | tail -1)
[ -n "$last" ] || fail "no finished segment in the board directory's card: $(ls -R "$b/card")"
case "$last" in *_179.MP4) fail "the running segment was not closed: $last";; esac
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$last" | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || fail "$last has streams: $streams"
ffmpeg -v error -i "$last" -f null - 2>"$tmp/decode" || fail "$last does not decode: $(cat "$tmp/decode")"
echo "ok ($case_): $(basename "$last")"
