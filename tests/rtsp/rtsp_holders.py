#!/usr/bin/env python3
"""Run inside a board beside tavrec: connections of one address that hold
RTSP client slots without playing. Each connects to 127.0.0.1:554, sends
OPTIONS, holds the connection 55 s (or until the server closes it) and
connects again at once, for ever. Prints "answered" for each OPTIONS
answered with 200. The argument is the number of connections (5)."""
import socket
import sys
import threading
import time

HOLD_S = 55
OPTIONS = b"OPTIONS rtsp://127.0.0.1/live.sdp RTSP/1.0\r\nCSeq: 1\r\n\r\n"
said = threading.Lock()


def hold_once():
    with socket.create_connection(("127.0.0.1", 554)) as s:
        s.sendall(OPTIONS)
        end = time.monotonic() + HOLD_S
        s.settimeout(HOLD_S)
        data = s.recv(4096)
        if data.startswith(b"RTSP/1.0 200 OK"):
            with said:
                print("answered", flush=True)
        while data and time.monotonic() < end:
            s.settimeout(max(0.01, end - time.monotonic()))
            data = s.recv(4096)


def holder():
    while True:
        try:
            hold_once()
        except OSError:
            pass


for _ in range(int(sys.argv[1]) if len(sys.argv) > 1 else 5):
    threading.Thread(target=holder, daemon=True).start()
threading.Event().wait()
