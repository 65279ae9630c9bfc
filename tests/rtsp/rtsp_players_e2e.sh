#!/usr/bin/env bash
# tavrec's live stream with real players sharing the server:
#  1. Five connections that never send a request fill every client slot;
#     they are closed 10 s after connecting, and an ffmpeg player trying
#     again and again then gets its picture (the time it took is printed;
#     on a loaded machine each ffmpeg start takes seconds, so only a
#     generous limit fails the test).
#  2. Five connections that never play but send OPTIONS every 45 s (each
#     answered) fill every slot; they are closed 60 s after their accept,
#     whatever they send, and a player trying again and again gets its
#     picture (the time is printed; the limit, 150 s, leaves a loaded
#     machine's slow ffmpeg starts time after the 60 s).
#  3. Two ffmpeg players: the first plays over UDP, the second takes the
#     session over (TCP). The first is told and ends on its own; the
#     second keeps receiving the picture for 30 s (its copy holds at least
#     25 s of frames and decodes without errors).
#  4. Five connections of one address (127.0.0.1) that send OPTIONS, hold
#     55 s and connect again at once (also when closed) take every slot;
#     a player of another address (the board's wlan0 address) trying again
#     and again gets its picture (the time is printed; only a generous
#     limit fails the test): the slots are shared by address. Then a sixth holder, refused and
#     connecting again at once for two periods of the recorder's quiet log,
#     adds a few lines to its output: a refusal is said, then counted, and
#     the count said once per 10 s.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/board_test_lib.sh"
fail() { echo "FAIL: $*"; echo "--- tavrec:"; grep -v -e '^$' -e '^no sd' -e 'jepg' "$out" | tail -60; exit 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
has_bytes() { on_board test -s "$1"; }
plays_above() { [ "$(count_out "play command response  sucessful")" -gt "$1" ]; }
accepted_at_least() { [ "$(count_out "now connect client")" -ge "$1" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
frames_of() {  # file on the board
  on_board ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$1" \
    2>/dev/null || echo 0
}
# player_gets_in LIMIT_MS LOG [HOST]: an ffmpeg player tries again and
# again until it gets a picture (0; its wait in ms in took) or LIMIT_MS have
# passed (1). It connects to HOST (127.0.0.1), which is also its address.
player_gets_in() {
  local t0; t0=$(now_ms)
  while :; do
    if on_board ffmpeg -v error -rtsp_transport tcp -i "rtsp://${3:-127.0.0.1}/live.sdp" -frames:v 1 -f null - \
        < /dev/null > "$2" 2>&1; then took=$(( $(now_ms) - t0 )); return 0; fi
    [ $(( $(now_ms) - t0 )) -gt "$1" ] && return 1
    sleep 0.2
  done
}

"$build/bin/boardsim" run --board-dir "$b" --no-card -- /app/tavrec > "$out" 2>&1 &
board_pid=$!
wait_for "$up_limit" in_out "rtsp server listen sucess" || fail "the RTSP server did not start"
on_board ffprobe -v error -rtsp_transport tcp -rw_timeout 20000000 rtsp://127.0.0.1/live.sdp < /dev/null \
  || fail "the live stream does not answer"

# 1. Five idle connections, then a player. They are held past the player's
# limit: only the server's close frees their slots.
accepted=$(count_out "now connect client")
idle_pids=()
for i in 1 2 3 4 5; do
  on_board bash -c 'exec 3<>/dev/tcp/127.0.0.1/554 && sleep 200' < /dev/null > /dev/null 2>&1 &
  idle_pids+=($!)
done
wait_for "$step_limit" accepted_at_least $((accepted + 5)) || fail "the idle connections were not accepted"
got=0; player_gets_in 120000 "$tmp/first" || got=1
kill "${idle_pids[@]}" 2>/dev/null || true
[ "$got" = 0 ] || fail "no player got the picture within 120 s of five idle connections"
echo "a player got its picture ${took} ms after five idle connections"
[ "$(count_out "no request within 10 s, closed")" -ge 5 ] || fail "the idle connections were not closed"

# 2. Five connections that keep talking but never play, then a player.
options=$(count_out "options command response  sucessful")
talker_pids=()
for i in 1 2 3 4 5; do
  # (tried again while the slots of the first part's clients are freed)
  on_board bash "$(dirname "$0")/rtsp_keepalive.sh" < /dev/null > "$tmp/talker$i" 2>&1 &
  talker_pids+=($!)
done
options_above() { [ "$(count_out "options command response  sucessful")" -ge "$1" ]; }
wait_for "$step_limit" options_above $((options + 5)) || fail "the five connections were not answered"
got=0; player_gets_in 150000 "$tmp/after_talkers" || got=1
kill "${talker_pids[@]}" 2>/dev/null || true
[ "$got" = 0 ] || fail "no player got the picture within 150 s of five connections sending OPTIONS every 45 s"
echo "a player got its picture ${took} ms after five connections that send OPTIONS every 45 s"
for i in 1 2 3 4 5; do
  grep -qx "answered 2" "$tmp/talker$i" || fail "connection $i did not keep talking: $(cat "$tmp/talker$i")"
done
[ "$(count_out "not played within 60 s, closed")" -ge 5 ] || fail "the talking connections were not closed"

# 3. A player displaced by a second one.
on_board ffmpeg -v error -rtsp_transport udp -i rtsp://127.0.0.1/live.sdp -t 120 -c copy -y /tmp/first.mkv \
  < /dev/null > "$tmp/displaced" 2>&1 &
first=$!
plays=$(count_out "play command response  sucessful")
wait_for "$step_limit" plays_above "$plays" || fail "the first player did not play"
wait_for "$step_limit" has_bytes /tmp/first.mkv || fail "the first player got no picture"
on_board ffmpeg -v error -rtsp_transport tcp -timeout 20000000 -i rtsp://127.0.0.1/live.sdp -t 30 -c copy -y /tmp/second.mkv \
  < /dev/null > "$tmp/second" 2>&1 &
second=$!
# The first ends on its own, long before its 120 s.
wait_for "$step_limit" ended "$first" || fail "the displaced player was left hanging"
in_out "session taken over by chn" || fail "no take-over reported"
wait "$second" || true
n=$(frames_of /tmp/second.mkv)
[ "${n:-0}" -ge 750 ] || { cat "$tmp/second"; fail "the second player got $n frames in 30 s"; }
errs=$(on_board ffmpeg -v error -i /tmp/second.mkv -f null - 2>&1)
[ -z "$errs" ] || fail "the second player's copy decodes with errors: $errs"
echo "the displaced player ended; the second got $n frames in 30 s"

# 4. Five reconnecting holders of one address, then a player of another.
wlan=$(on_board ip -4 -o addr show dev wlan0 | awk '{ sub("/.*", "", $4); print $4 }')
[ -n "$wlan" ] || fail "the board's wlan0 has no address"
: > "$tmp/holders"
on_board python3 "$(dirname "$0")/rtsp_holders.py" 5 < /dev/null > "$tmp/holders" 2>&1 &
holders=$!
answered_at_least() { [ "$(grep -c answered "$tmp/holders" || true)" -ge "$1" ]; }
wait_for "$step_limit" answered_at_least 5 || fail "the five holders were not answered: $(head -5 "$tmp/holders")"
got=0; player_gets_in 120000 "$tmp/other_address" "$wlan" || got=1
[ "$got" = 0 ] || fail "no player of $wlan got the picture within 120 s beside five reconnecting holders of 127.0.0.1"
echo "a player of $wlan got its picture ${took} ms after five reconnecting holders of 127.0.0.1 took every slot"
in_out "displaced by $wlan" || fail "no holder was displaced for the player"
lines=$(wc -l < "$out")
counts=$(count_out "more connections refused with every slot taken in 10 s")
on_board python3 "$(dirname "$0")/rtsp_holders.py" 1 < /dev/null > /dev/null 2>&1 &
sixth=$!
refusals_said() { [ "$(count_out "more connections refused with every slot taken in 10 s")" -ge $((counts + 2)) ]; }
wait_for "$step_limit" refusals_said || fail "no count of the refusals was said"
kill "$sixth" "$holders" 2>/dev/null || true
added=$(( $(wc -l < "$out") - lines ))
echo "a sixth holder, refused again and again, for two periods: $added lines"
[ "$added" -le 300 ] || fail "refusals wrote $added lines"
echo PASS
