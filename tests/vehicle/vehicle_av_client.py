#!/usr/bin/env python3
"""The vehicle platform's real-time audio/video requests on UART2, for the
push and photo tests (inside a board). Each call sends one request and
prints the result byte of its answer.

Usage:
  vehicle_av_client.py av SERIAL MEDIUM SWITCH ADDRESS   0x9101
  vehicle_av_client.py av-len SERIAL LENGTH              0x9101 whose length byte exceeds the frame
  vehicle_av_client.py control SERIAL COMMAND            0x9102
  vehicle_av_client.py rmc SENTENCE                      a GPS sentence on the line
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vehicle_platform_client import Link, request  # noqa: E402

# The processing of a push start waits for the server's answers.
ANSWER_LIMIT = 120.0


def av_body(medium, switch, address):
    a = address.encode()
    return bytes([len(a)]) + a + (554).to_bytes(2, "big") + (0).to_bytes(2, "big") + bytes([1, medium, 0, switch])


def result_of(link, msg_id, serial, body):
    reply_id = 0x0001 if msg_id == 0x9101 else msg_id - 0x1000
    link.send(request(msg_id, serial, body))
    r = link.wait(lambda k, r: k == "frame" and r.msg_id == reply_id and r.body[:2] == serial.to_bytes(2, "big"),
                  ANSWER_LIMIT)
    if r is None:
        raise SystemExit("FAIL: no answer %04x to serial %d" % (reply_id, serial))
    # Body: the request's serial, its id, the result.
    if r.body[2:4] != msg_id.to_bytes(2, "big"):
        raise SystemExit("FAIL: answer names request %s" % r.body[2:4].hex())
    return r.body[4]


def main():
    link = Link()
    cmd = sys.argv[1]
    if cmd == "av":
        serial, medium, switch, address = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
        print(result_of(link, 0x9101, serial, av_body(medium, switch, address)))
    elif cmd == "av-len":
        serial, n = int(sys.argv[2]), int(sys.argv[3])
        print(result_of(link, 0x9101, serial, bytes([n]) + b"rtsp://127.0.0.1:1/x" + bytes(8)))
    elif cmd == "control":
        serial, command = int(sys.argv[2]), int(sys.argv[3])
        print(result_of(link, 0x9102, serial, bytes([1, command, 0, 0])))
    elif cmd == "rmc":
        link.send((sys.argv[2] + "\r\n").encode())
    else:
        raise SystemExit("unknown command " + cmd)


if __name__ == "__main__":
    main()
