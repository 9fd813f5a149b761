#!/usr/bin/python3
"""A scripted HTTP server for tests, on the loopback address only.

Prints its port on the first line of standard output, logs every request as one JSON line to the
--log file and ends by itself after --lifetime seconds. What it answers is chosen by the path:
  /echo                  200, the request (method, path, headers in order, body) as JSON
  /status/N              status N with the body "status N"
  /sleep/MS              sleeps MS milliseconds, then 200 "slept"
  /close                 closes the connection without an answer
  /headers               200 with a repeated header, blanks around names and values, a nameless line
  /slow-body             200 with part of the body, then a pause of 2 s, then the rest
  /collect               the collector: the status named by "status=N" in the body (200 otherwise),
                         after the pause named by "sleep=MS" ("sleep_once=MS" pauses only the first
                         time a body with that "n" comes); "silent" in the body never answers
With --tls CERT KEY it speaks HTTPS.
"""
import argparse
import base64
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

log_lock = threading.Lock()
args = None
slept_once = set()


def write_log(entry):
    if not args.log:
        return
    with log_lock, open(args.log, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, status, body=b"", extra=()):
        lines = ["HTTP/1.1 %d Scripted" % status, "Content-Length: %d" % len(body)]
        lines.extend(extra)
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self):
        body = self.read_body()
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "body_hex": body.hex(),
            "time": time.time(),
        }
        write_log(entry)
        path = self.path.split("?")[0]
        if path == "/echo":
            self.answer(200, json.dumps(entry).encode())
        elif path.startswith("/status/"):
            status = int(path[len("/status/"):])
            self.answer(status, ("status %d" % status).encode())
        elif path.startswith("/sleep/"):
            time.sleep(int(path[len("/sleep/"):]) / 1000.0)
            self.answer(200, b"slept")
        elif path == "/close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif path == "/headers":
            self.answer(200, b"ok", ["X-Repeated: first", "X-Repeated: second",
                                     "  X-Blank-Around \t:  padded value \t", ": nameless",
                                     "X-Empty:"])
        elif path == "/slow-body":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello")
            self.wfile.flush()
            time.sleep(2.0)
            try:
                self.wfile.write(b"world")
            except OSError:
                pass
        elif path == "/collect":
            fields = urllib.parse.parse_qs(body.decode("latin-1"))
            if "silent" in fields:
                time.sleep(args.lifetime)
                return
            if "sleep" in fields:
                time.sleep(int(fields["sleep"][0]) / 1000.0)
            if "sleep_once" in fields:
                with log_lock:
                    first = fields.get("n", [""])[0] not in slept_once
                    slept_once.add(fields.get("n", [""])[0])
                if first:
                    time.sleep(int(fields["sleep_once"][0]) / 1000.0)
            self.answer(int(fields.get("status", ["200"])[0]), b"")
        else:
            self.answer(404, b"no such path")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = handle_any


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", default="")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    timer = threading.Timer(args.lifetime, lambda: threading.Thread(target=server.shutdown).start())
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
