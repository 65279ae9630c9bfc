#!/usr/bin/env python3
"""A local HTTP server for the upload tests: stores PUT bodies and POST
bodies (with their content type) under the directory given, answers
/fail/... with 500, /redirect?to=URL with 307 to that URL, reads
/slow/... bodies slowly and never reads nor answers /hang/.... Prints its
port."""
import http.server
import os
import sys
import threading
import time
import urllib.parse

root = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def _store(self, suffix=""):
        n = int(self.headers.get("Content-Length", "0"))
        if self.path.startswith("/hang"):
            threading.Event().wait()
        if self.path.startswith("/fail"):
            self.rfile.read(n)
            self.send_response(500)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/redirect"):
            self.rfile.read(n)
            query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
            self.send_response(307)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = b""
        while len(data) < n:
            chunk = self.rfile.read(min(4096, n - len(data)))
            if not chunk:
                break
            data += chunk
            if self.path.startswith("/slow"):
                time.sleep(0.05)
        name = os.path.basename(self.path) or "body"
        with open(os.path.join(root, name + suffix), "wb") as f:
            f.write(data)
        if suffix:
            with open(os.path.join(root, name + ".type"), "w") as f:
                f.write(self.headers.get("Content-Type", ""))
        self.send_response(201 if not suffix else 200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_PUT(self):
        self._store()

    def do_POST(self):
        self._store(".form")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
