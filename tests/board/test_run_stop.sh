#!/usr/bin/env bash
# Ctrl-C on scripts/run is the ignition going off: the recorder closes its
# running segment and shuts down before the board ends, so the card in the
# board directory holds a finished, playable last segment.
#   test_run_stop.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
source "$src/tests/support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- run:"; tail -40 "$out"; exit 1; }

# Job control: scripts/run gets a process group of its own, as in a
# terminal, and takes SIGINT.
set -m
RUN_BUILD=no RUN_BOARD_DIR="$b" RUN_BUILD_DIR="$build" "$src/scripts/run" > "$out" 2>&1 &
run_pid=$!
set +m
wait_for "$up_limit" in_out "CreateMp4File_ex /mnt/mmc/VIDEO/" || fail "no segment started"
# Some seconds of the segment are on the card.
recorded() { [ "$(on_board sh -c 'cat /mnt/mmc/VIDEO/*.mp4 2>/dev/null | wc -c')" -gt 1000000 ]; }
wait_for "$step_limit" recorded || fail "the segment does not grow"

kill -INT -- "-$run_pid"          # what the terminal's Ctrl-C does
status=0
wait_for "$up_limit" bash -c "! kill -0 $run_pid 2>/dev/null" || fail "scripts/run did not end"
wait "$run_pid" || status=$?
[ "$status" -eq 0 ] || fail "scripts/run ended with $status"
in_out "[cdr_device_deinit" || fail "the recorder did not shut down"

last=$(ls "$b"/card/VIDEO/*.MP4 2>/dev/null | sort | tail -1)
[ -n "$last" ] || fail "no finished segment in the board directory's card: $(ls -R "$b/card")"
case "$last" in *_179.MP4) fail "the running segment was not closed: $last";; esac
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$last" | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || fail "$last has streams: $streams"
ffmpeg -v error -i "$last" -f null - 2>"$tmp/decode" || fail "$last does not decode: $(cat "$tmp/decode")"
echo "ok: $(basename "$last")"
