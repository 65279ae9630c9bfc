#!/usr/bin/env bash
# Run inside a board beside tavrec: an RTSP connection that never plays but
# keeps talking. It connects to 127.0.0.1:554 (again while it is refused,
# at most 100 times), sends OPTIONS, then another OPTIONS every 45 s until
# the server closes the connection. Prints "answered CSEQ" for each 200
# reply and "closed after CSEQ" at the end; exit status 1 when it never got
# an answer.
set -u
trap '' PIPE
# The status line of one reply is 200; its header lines are read past.
reply_ok() {
  local line status
  IFS= read -r -t 10 line <&3 || return 1
  status=${line%$'\r'}
  while IFS= read -r -t 10 line <&3 && [ -n "${line%$'\r'}" ]; do :; done
  [ "$status" = "RTSP/1.0 200 OK" ]
}
# One write, as a real client sends it (bash's own printf writes line by line).
options() {
  /usr/bin/printf 'OPTIONS rtsp://127.0.0.1/live.sdp RTSP/1.0\r\nCSeq: %d\r\n\r\n' "$1" >&3 2>/dev/null && reply_ok
}
for try in $(seq 100); do
  if exec 3<>/dev/tcp/127.0.0.1/554 && options 1; then
    echo "answered 1"
    for cseq in $(seq 2 10); do
      sleep 45
      options "$cseq" || { echo "closed after $((cseq - 1))"; exit 0; }
      echo "answered $cseq"
    done
    exit 0
  fi
  exec 3<&-
  sleep 0.5
done
exit 1
