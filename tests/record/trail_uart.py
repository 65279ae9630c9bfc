#!/usr/bin/env python3
"""Run inside a board beside tavrec: the vehicle terminal's RMC sentences on
UART2, and where tavrec's open GPS trail file lies.

  trail_uart.py send HHMMSS COUNT   sends COUNT no-fix RMC sentences of that
                                    time, 0.3 s apart, as the UART2 peer
  trail_uart.py mount               prints "same" when the trail file tavrec
                                    holds open is on the card mounted on
                                    /mnt/mmc now, "other" when it is on
                                    another mount, "none" when none is open
"""
import glob
import os
import socket
import sys
import time


def rmc(hhmmss):
    body = "GNRMC,%s.00,V,,,,,,,010524,,,N" % hhmmss
    cs = 0
    for c in body:
        cs ^= ord(c)
    return "$%s*%02X\r\n" % (body, cs)


def mnt_id(fdinfo):
    with open(fdinfo) as f:
        for line in f:
            if line.startswith("mnt_id:"):
                return int(line.split()[1])
    return None


def tavrec_pid():
    for p in glob.glob("/proc/[0-9]*"):
        try:
            with open(p + "/comm") as f:
                if f.read().strip() == "tavrec":
                    return p
        except OSError:
            pass
    return None


def main():
    if sys.argv[1] == "send":
        s = socket.socket(socket.AF_UNIX)
        s.connect("/run/board/uart2.sock")
        for _ in range(int(sys.argv[3])):
            s.sendall(rmc(sys.argv[2]).encode())
            time.sleep(0.3)
        s.close()
        return 0
    pid = tavrec_pid()
    if pid is None:
        print("none")
        return 0
    held = None
    for fd in os.listdir(pid + "/fd"):
        try:
            if os.readlink(pid + "/fd/" + fd).endswith(".gp"):
                held = mnt_id(pid + "/fdinfo/" + fd)
        except OSError:
            pass
    if held is None:
        print("none")
        return 0
    d = os.open("/mnt/mmc/GPSTrail", os.O_RDONLY | os.O_DIRECTORY)
    mounted = mnt_id("/proc/self/fdinfo/%d" % d)
    os.close(d)
    print("same" if held == mounted else "other")
    return 0


if __name__ == "__main__":
    sys.exit(main())
