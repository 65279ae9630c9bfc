#!/usr/bin/env python3
"""The vehicle terminal's end of UART2, for tests: talks to the recorder on
/run/board/uart2.sock inside a board. Written from the frame format alone
(0x7e flags, 0x7d escaping, XOR check code, big-endian header with a BCD
terminal number), independent of the recorder's codec.

Usage: vehicle_platform_client.py CASE...  (cases below; exit 1 on failure)
"""
import http.server
import os
import random
import socket
import sys
import threading
import time

SOCK = "/run/board/uart2.sock"
JOURNAL = "/run/board/journal"
TERMINAL = bytes.fromhex("012345678901")


def escape(data):
    return data.replace(b"\x7d", b"\x7d\x01").replace(b"\x7e", b"\x7d\x02")


def unescape(data):
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == 0x7d and i + 1 < len(data) and data[i + 1] in (1, 2):
            out.append(0x7d if data[i + 1] == 1 else 0x7e)
            i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def xor(data):
    x = 0
    for b in data:
        x ^= b
    return x


def request(msg_id, serial, body=b"", sub=None, bad_check=False, terminal=TERMINAL):
    attr = len(body) | (0x2000 if sub else 0)
    head = msg_id.to_bytes(2, "big") + attr.to_bytes(2, "big") + terminal + serial.to_bytes(2, "big")
    if sub:
        head += sub[0].to_bytes(2, "big") + sub[1].to_bytes(2, "big")
    check = xor(head + body) ^ (0x55 if bad_check else 0)
    return b"\x7e" + escape(head + body + bytes([check])) + b"\x7e"


class Reply:
    def __init__(self, raw):
        self.raw = raw
        d = unescape(raw[1:-1])
        self.check_ok = len(d) >= 13 and xor(d[:-1]) == d[-1]
        self.msg_id = int.from_bytes(d[0:2], "big")
        attr = int.from_bytes(d[2:4], "big")
        self.body_len = attr & 0x3ff
        self.sub = bool(attr & 0x2000)
        self.terminal = d[4:10]
        self.serial = int.from_bytes(d[10:12], "big")
        hl = 16 if self.sub else 12
        self.body = d[hl:-1]


class Link:
    def __init__(self):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(SOCK)
        self.buf = b""
        self.next_serial = None   # the recorder's serial numbers run on by one
        self.resync = False
        self.lines = []

    def send(self, data):
        self.s.settimeout(None)
        self.s.sendall(data)

    def _pump(self, timeout):
        self.s.settimeout(timeout)
        try:
            chunk = self.s.recv(65536)
        except socket.timeout:
            return
        if not chunk:
            raise SystemExit("FAIL: the line closed")
        self.buf += chunk

    def _take(self):
        """Next complete item from the buffer: ('line', text) or ('frame', Reply)."""
        while self.buf:
            if self.buf[0] == 0x7e:
                end = self.buf.find(b"\x7e", 1)
                if end < 0:
                    return None
                raw = self.buf[:end + 1]
                r = Reply(raw) if end > 1 else None
                if r is None or not r.check_ok:
                    if not self.resync:
                        raise SystemExit("FAIL: reply with a bad check code: " + raw.hex())
                    self.buf = self.buf[1:]   # a frame's tail: its closing flag may open the next
                    continue
                self.buf = self.buf[end + 1:]
                self.resync = False
                if self.next_serial is not None and r.serial != self.next_serial:
                    raise SystemExit("FAIL: reply serial %d, expected %d" % (r.serial, self.next_serial))
                self.next_serial = (r.serial + 1) & 0xffff
                return ("frame", r)
            if self.buf[0:1] == b"$" and not self.resync:
                end = self.buf.find(b"\0")
                if end < 0:
                    return None
                line, self.buf = self.buf[:end + 1], self.buf[end + 1:]
                return ("line", line)
            if not self.resync:
                raise SystemExit("FAIL: unexpected byte on the line: " + self.buf[:40].hex())
            self.buf = self.buf[1:]
        return None

    def drop_pending(self):
        """Forgets what has arrived: the next reply may start mid-frame."""
        self.s.settimeout(0)
        try:
            while self.s.recv(1 << 20):
                pass
        except (BlockingIOError, socket.timeout):
            pass
        self.buf = b""
        self.resync = True
        self.next_serial = None

    def wait(self, pred, limit=60.0):
        """Reads items until pred(kind, item) holds; returns that item."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            item = self._take()
            if item is None:
                self._pump(min(0.5, max(0.01, deadline - time.monotonic())))
                continue
            if pred(*item):
                return item[1]
        return None

    def answer(self, reply_id, req_serial, limit=60.0):
        """The answer to a request: reply id and the request's serial first in the body."""
        r = self.wait(lambda k, r: k == "frame" and r.msg_id == reply_id and r.body[:2] == req_serial.to_bytes(2, "big"), limit)
        check(r is not None, "no answer %04x to serial %d" % (reply_id, req_serial))
        return r

    def exchange(self, msg_id, serial, reply_id, body=b"", **kw):
        self.send(request(msg_id, serial, body, **kw))
        return self.answer(reply_id, serial)

    def answered_after_noise(self, serial, limit=120.0):
        """Sends a valid request until it is processed (not busy); a frame
        sent while the scanner is out of step may be spent resynchronising."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            self.send(request(0x8300, serial, b"\x01"))
            r = self.wait(lambda k, r: k == "frame" and r.msg_id == 0x7300 and len(r.body) == 5
                          and r.body[:2] == serial.to_bytes(2, "big"), 5.0)
            if r is not None:
                return r
        raise SystemExit("FAIL: a valid frame after the noise was never answered")


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def journal_lines(word):
    with open(JOURNAL, errors="replace") as f:
        return [l for l in f if word in l]


def case_frames(link):
    # The recorder's first frames: serial numbers from 0.
    link.next_serial = 0
    r = link.exchange(0x8300, 1, 0x7300, b"\x01\x02")
    check(r.serial == 0 and r.terminal == TERMINAL, "first answer serial/terminal")
    check(r.body == bytes.fromhex("0001830000"), "general answer body " + r.body.hex())
    # A sub-packaged request: 16-byte header, answered like any other.
    r = link.exchange(0x8300, 0x0203, 0x7300, b"\xaa", sub=(2, 1))
    check(not r.sub and r.body == bytes.fromhex("0203830000"), "sub-package answer " + r.body.hex())
    # The worked example, as the recorder's third frame.
    link.send(request(0x9102, 5, b"\x00\x00\x00\x00"))
    r = link.answer(0x8102, 5)
    want = bytes.fromhex("7e81020005012345678901000200059102009a7e")
    check(r.raw == want, "worked example: got %s" % r.raw.hex())
    # Answer ids and bodies by request id ({r}: the request's serial) to a
    # body of four zero bytes: too short for every handler but the photo
    # count (none on this card: both times are second 0), so the searches
    # answer total 0 and the uploads fail.
    table = [
        (0x8900, 0x7900, "fd000000000000"),
        (0x9101, 0x0001, "{r}910100"),
        (0x9201, 0x8201, ""),
        (0x9205, 0x1205, "{r}0000"),
        (0xFB80, 0xEB80, "{r}0100" + "700101000000" * 2 + "0000"),
        (0xFB81, 0xEB81, "{r}0000"),
        (0xFB82, 0xEB82, "{r}01"),
        (0xFB83, 0xEB83, "{r}01"),
    ]
    for i, (req, rep, body) in enumerate(table):
        serial = 0x100 + i
        link.send(request(req, serial, b"\x00" * 4))
        r = link.wait(lambda k, r: k == "frame" and r.msg_id == rep)
        check(r is not None, "no answer to %04x" % req)
        check(r.body.hex() == body.format(r="%04x" % serial), "%04x answered %s" % (req, r.body.hex()))
        check(r.terminal == TERMINAL, "terminal echoed")
    # A wrong check code: processed and answered all the same.
    r = link.exchange(0x8300, 0x77, 0x7300, b"\x05", bad_check=True)
    check(r.body == bytes.fromhex("0077830000"), "bad check code answer")
    # A burst: every request is answered, by its answer or busy (result 5).
    for s in (0x301, 0x302, 0x303):
        link.send(request(0x8300, s, b"\x00"))
    seen = set()
    while len(seen) < 3:
        r = link.wait(lambda k, r: k == "frame" and r.msg_id == 0x7300)
        check(r is not None, "burst not answered: answers %s, on the line after them %s"
              % (sorted(seen), link.buf.hex()))
        if len(r.body) == 3:
            check(r.body[2] == 5 and int.from_bytes(r.body[:2], "big") == r.serial, "busy answer " + r.body.hex())
            seen.add(len(seen) + 0x1000)
        else:
            seen.add(int.from_bytes(r.body[:2], "big"))
    print("frames: ok")


def case_factory(link):
    link.send(b"$TEST,START")
    check(link.wait(lambda k, l: k == "line" and l == b"$TEST,START,OK\r\n\0", 60) is not None, "$TEST,START not answered")
    print("factory command: ok")


def fix(hhmmss, ddmmyy, status="A"):
    return ("$GPRMC,%s.00,%s,2232.1234,N,11404.5678,E,10.0,45.5,%s,,,A*5C\r\n" % (hhmmss, status, ddmmyy)).encode()


def case_gps(link):
    check(not journal_lines("date -s"), "clock set before any fix")
    link.send(fix("083559", "010524", "V"))
    link.exchange(0x8300, 0x400, 0x7300, b"\x00")   # the sentence was handled before this frame
    check(not journal_lines("date -s"), "clock set from a sentence without fix")
    link.send(fix("083559", "010524"))
    deadline = time.monotonic() + 60
    while not journal_lines("date -s") and time.monotonic() < deadline:
        time.sleep(0.1)
    lines = journal_lines("date -s")
    # 08:35:59 UTC on 1 May 2024, moved to UTC+8 and one second on.
    check(len(lines) == 1 and "date -s 202405011636" in lines[0], "first fix: %s" % lines)
    link.send(fix("101010", "020524") + fix("111111", "030524"))
    link.exchange(0x8300, 0x401, 0x7300, b"\x00")
    check(len(journal_lines("date -s")) == 1, "later fixes set the clock again")
    print("gps: ok")


def case_car(link):
    # Vehicle data in a passthrough (command 0xF5, sub-command 3): speed
    # 60 km/h and 3000 r/min, which the overlay shows; answered with the
    # passthrough's leading bytes, command, sub-command and length.
    data = bytearray(26)
    data[8:10] = (3000).to_bytes(2, "big")
    data[10] = 60
    body = bytes([0x41, 0x0A, 0x0B, 0xF5, 3]) + len(data).to_bytes(2, "big") + bytes(data)
    link.send(request(0x8900, 0x600, body))
    r = link.wait(lambda k, r: k == "frame" and r.msg_id == 0x7900)
    check(r is not None and r.body.hex() == "fd0a0bf503001a", "vehicle data answered %s" % (r and r.body.hex()))
    print("car: ok")


def case_noise(link):
    rnd = random.Random(17)
    # Garbage without flags, a truncated frame, a frame cut in its header.
    link.send(bytes(rnd.randrange(256) for _ in range(3000)).replace(b"\x7e", b""))
    link.send(b"\x7e\x83\x00\x00")
    link.answered_after_noise(0x501)
    link.send(request(0x8300, 9, b"\x01")[:7])
    link.answered_after_noise(0x502)
    # 10 MB of random bytes; the replies to random "frames" are not looked at.
    chunk = 1 << 16
    for _ in range((10 << 20) // chunk):
        link.send(rnd.randbytes(chunk))
        link.drop_pending()
    link.answered_after_noise(0x503, 180)
    link.exchange(0x8300, 0x504, 0x7300, b"\x02")
    print("noise: ok")


def next_frame(link, limit=60.0):
    return link.wait(lambda k, r: k == "frame", limit)


def case_oversize(link):
    # A frame longer than a slot, then stray text, then a request: the
    # oversize frame's closing flag opens nothing, the text is noise, and
    # the first answer on the line is the request's.
    body = bytes(range(1, 121)) * 5   # no flag, no escape byte
    link.send(b"\x7e" + body[:600] + b"\x7e" + b"stray text" + request(0x8300, 0x701, b"\x01"))
    r = next_frame(link)
    check(r is not None, "the request after an oversize frame was not answered")
    check(r.msg_id == 0x7300 and r.body == bytes.fromhex("0701830000"),
          "first answer after an oversize frame: %04x %s" % (r.msg_id, r.body.hex()))
    # In separate writes, as a slow line delivers them.
    for piece in (b"\x7e" + body[:300], body[300:600] + b"\x7e", b"more stray", request(0x8300, 0x702, b"\x02")):
        link.send(piece)
        time.sleep(0.05)
    r = next_frame(link)
    check(r is not None and r.body == bytes.fromhex("0702830000"),
          "second oversize case answered %s" % (r.body.hex() if r else None))
    print("oversize: ok")


def case_short(link):
    # A frame too short for a header gets no answer; the request behind it does.
    link.send(b"\x7e\x91\x02\x7e")
    link.send(request(0x8300, 0x801, b"\x01"))
    r = next_frame(link)
    check(r is not None, "the request after a short frame was not answered")
    check(r.msg_id == 0x7300 and r.body == bytes.fromhex("0801830000"),
          "first answer after a short frame: %04x %s" % (r.msg_id, r.body.hex()))
    print("short: ok")


class UploadServer:
    """A local HTTP server taking PUT uploads: /slow/... reads 1 KB every
    50 ms (an upload that runs until it is cancelled), others at once."""

    def __init__(self):
        self.bodies = {}
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_PUT(self):
                n = int(self.headers.get("Content-Length", "0"))
                data = b""
                try:
                    while len(data) < n:
                        chunk = self.rfile.read(min(1024, n - len(data)))
                        if not chunk:
                            return
                        data += chunk
                        if self.path.startswith("/slow"):
                            time.sleep(0.05)
                except OSError:
                    return
                owner.bodies[self.path] = data
                self.send_response(201)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server.server_address[1], path)


def file_upload_body(ctrl, channel, name, ftype, url):
    return (bytes([ctrl, channel, len(name)]) + name.encode() + bytes([ftype, len(url)]) + url.encode())


def case_upload(link):
    # An upload runs while the link answers other requests, and a cancel
    # processed meanwhile stops it; then a file arrives byte for byte.
    server = UploadServer()
    rnd = random.Random(5)
    big, small = rnd.randbytes(1 << 20), rnd.randbytes(5000)
    for name, data in (("20250101000001.jpg", big), ("20250101000002.jpg", small)):
        with open("/mnt/mmc/PHOTO/" + name, "wb") as f:
            f.write(data)
    up, other, cancel, fast = 0x6001, 0x6002, 0x6003, 0x6004
    seen = []   # (request serial, result) of every 0xEB82 report and answer

    def until(cond):
        """A wait predicate noting the upload replies as they pass."""
        def pred(k, r):
            if k == "frame" and r.msg_id == 0xEB82 and len(r.body) == 3:
                seen.append((int.from_bytes(r.body[:2], "big"), r.body[2]))
            return cond(k, r)
        return pred

    link.send(request(0xFB82, up, file_upload_body(1, 2, "20250101000001.jpg", 1, server.url("/slow/a"))))
    link.wait(until(lambda k, r: (up, 0) in seen), 60)
    check((up, 0) in seen, "no start report")
    # Another request while the transfer runs is answered (after busy
    # answers while the processing still holds the flag).
    deadline = time.monotonic() + 60
    answered = None
    while answered is None and time.monotonic() < deadline:
        link.send(request(0x8300, other, b"\x01"))
        answered = link.wait(until(lambda k, r: k == "frame" and r.msg_id == 0x7300 and
                                   r.body[:2] == other.to_bytes(2, "big")), 5.0)
    check(answered is not None, "no answer while the upload ran")
    check(not any(s == up and res in (1, 2) for s, res in seen), "upload ended before the cancel: %s" % seen)
    # The cancel, sent again while it is answered busy.
    while time.monotonic() < deadline and not any(s == cancel for s, _ in seen):
        link.send(request(0xFB82, cancel, file_upload_body(0, 2, "", 1, "")))
        link.wait(until(lambda k, r: any(s == cancel for s, _ in seen)), 5.0)
    check((cancel, 3) in seen, "cancel not answered 3: %s" % seen)
    link.wait(until(lambda k, r: (up, 1) in seen), 60)
    check((up, 1) in seen, "the cancelled upload did not end with 1: %s" % seen)
    # Cancels sent again may still be in the processing: a request answered
    # (not busy) after them shows they are done, then the small upload is
    # sent again as long as it is answered busy (result 5, no serial of its own).
    link.answered_after_noise(0x6005)
    busy = lambda: sum(1 for _, res in seen if res == 5)
    while time.monotonic() < deadline + 60 and not any(s == fast for s, _ in seen):
        before = busy()
        link.send(request(0xFB82, fast, file_upload_body(1, 2, "20250101000002.jpg", 2, server.url("/put/b"))))
        link.wait(until(lambda k, r: any(s == fast for s, _ in seen) or busy() > before), 60)
    link.wait(until(lambda k, r: (fast, 2) in seen or (fast, 1) in seen), 60)
    check([res for s, res in seen if s == fast] == [0, 2], "small upload reports: %s" % seen)
    check(server.bodies.get("/put/b") == small, "uploaded file differs")
    print("upload: ok")


def main():
    cases = {"frames": case_frames, "factory": case_factory, "gps": case_gps, "upload": case_upload,
             "noise": case_noise, "oversize": case_oversize, "short": case_short, "car": case_car}
    link = Link()
    for name in sys.argv[1:]:
        cases[name](link)


if __name__ == "__main__":
    main()
