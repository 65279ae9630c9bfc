#!/usr/bin/python3
"""RTSP clients for the RTSP benchmark: N clients play one URL over TCP
(interleaved), each for the given seconds. For every frame (RTP time
stamp) the arrival time of its last packet with the marker bit is kept.
Prints one line: the frames delivered (distinct time stamps, all clients),
and p50 and p99 of the frame delay in excess of the quickest frame (ms),
measured on the client's clock alone: the arrival spacing against the
time stamps' spacing, never the time stamps' origin.

Given the server's process id as a fourth argument (run in the server's
board), it also takes the server's CPU over the steady part of the play
(from 2 s after PLAY to the end) and prints it with the window's length and
the frames that arrived in it: the whole process's ticks, or with a fifth
argument (thread names, comma-separated) those of the threads so named."""
import os, socket, sys, threading, time

STEADY_AFTER = 2.0

def ticks(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def server_ticks(pid, names):
    """utime + stime of the process, or by thread id of its threads named
    in `names`."""
    if not names:
        return {0: ticks(f"/proc/{pid}/stat")}
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() in names:
                    out[tid] = ticks(f"/proc/{pid}/task/{tid}/stat")
        except OSError:
            pass                            # the thread ended meanwhile
    return out

def window_ticks(before, after):
    """Ticks from one sample to the next; a thread born between counts whole."""
    return sum(t - before.get(tid, 0) for tid, t in after.items())

def rtsp(sock, text):
    sock.sendall(text.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(4096)
    return data.decode(errors="replace")

def header(reply, name):
    for line in reply.split("\r\n"):
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return ""

def client(url, seconds, out, pid=None, names=None, window=None):
    host_port = url.split("/")[2]
    host, _, port = host_port.partition(":")
    s = socket.create_connection((host, int(port or 554)))
    d = rtsp(s, f"DESCRIBE {url} RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n\r\n")
    body = d.split("\r\n\r\n", 1)[1]
    need = int(header(d, "Content-Length") or 0)
    while len(body.encode()) < need:
        body += s.recv(4096).decode(errors="replace")
    base = header(d, "Content-Base") or url
    control = [l[10:] for l in body.split("\r\n")[body.split("\r\n").index(
        next(l for l in body.split("\r\n") if l.startswith("m=video"))):] if l.startswith("a=control:")][0]
    track = control if control.startswith("rtsp://") else base.rstrip("/") + "/" + control
    r = rtsp(s, f"SETUP {track} RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n")
    session = header(r, "Session").split(";")[0]
    rtsp(s, f"PLAY {base} RTSP/1.0\r\nCSeq: 3\r\nSession: {session}\r\nRange: npt=0-\r\n\r\n")
    buf = bytearray()
    start = time.monotonic()
    end = start + seconds
    frames = []
    steady = None
    while time.monotonic() < end:
        if pid and steady is None and time.monotonic() >= start + STEADY_AFTER:
            steady = (time.monotonic(), server_ticks(pid, names), len(frames))
        chunk = s.recv(262144)
        if not chunk:
            break
        buf += chunk
        at = 0
        while len(buf) - at >= 4:
            if buf[at] != 0x24:
                i = buf.find(b"$", at)
                if i < 0:
                    at = len(buf)
                    break
                at = i
                continue
            n = (buf[at + 2] << 8) | buf[at + 3]
            if len(buf) - at < 4 + n:
                break
            ch = buf[at + 1]
            if ch == 0 and n >= 12 and buf[at + 5] & 0x80:
                ts = int.from_bytes(buf[at + 8:at + 12], "big")
                if frames and frames[-1][1] == ts:
                    frames[-1] = (time.monotonic(), ts)
                else:
                    frames.append((time.monotonic(), ts))
            at += 4 + n
        del buf[:at]
    if steady:
        t0, c0, f0 = steady
        window.update(seconds=time.monotonic() - t0, ticks=window_ticks(c0, server_ticks(pid, names)),
                      frames=len(frames) - f0)
    s.close()
    out.append(frames)

def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(len(v) * p / 100))] if v else float("nan")

def main():
    url, n, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    pid = int(sys.argv[4]) if len(sys.argv) > 4 else None
    names = set(sys.argv[5].split(",")) if len(sys.argv) > 5 and sys.argv[5] else None
    out = []
    window = {}
    ts = [threading.Thread(target=client, args=(url, seconds, out, pid if i == 0 else None, names, window))
          for i in range(n)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    rel = []
    for frames in out:
        frames = frames[30:]                # past the start-up burst
        if not frames:
            continue
        t0, r0 = frames[0]
        d = [(t - t0) - ((r - r0) % 2**32) / 90000.0 for t, r in frames]
        m = min(d)
        rel += [(x - m) * 1000 for x in d]
    frames_n = sum(len(f) for f in out)
    line = f"frames={frames_n} excess_p50_ms={pct(rel, 50):.2f} excess_p99_ms={pct(rel, 99):.2f}"
    if window:
        line += f" window_s={window['seconds']:.2f} window_frames={window['frames']} window_ticks={window['ticks']}"
    print(line)

main()
