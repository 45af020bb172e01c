#!/usr/bin/env python3
"""A scriptable HTTP(S) test server on 127.0.0.1 (ephemeral port).

Usage: http_server.py ROOT [CERT KEY]
Prints the port on its first line, then serves until killed. Every request
is appended to ROOT/requests.log as "PATH<TAB>USER-AGENT".

Routes:
  /files/REL[?nolength=1]   a file below ROOT (no Content-Length with nolength)
  /status/CODE[/REASON]     that status with a small body
  /redirect/N/REST          302 to /redirect/N-1/REST ... then to /REST
  /redirect-to?url=URL      302 to URL
  /cut/TOTAL/SENT           declares TOTAL bytes, sends SENT, closes
  /drip/COUNT/SIZE/MS       COUNT chunks of SIZE bytes, MS milliseconds apart
  /stall/SENT               declares 1000 bytes, sends SENT, then waits
  /bytes/N[?prefix=P]       N bytes starting with P, the rest "x"
"""
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, reason=None, length=True, headers=()):
        self.send_response(code, reason)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(url.path + "\t" + (self.headers.get("User-Agent") or "") + "\n")
        parts = url.path.strip("/").split("/")
        kind = parts[0]
        try:
            if kind == "files":
                path = os.path.join(ROOT, *parts[1:])
                if not os.path.isfile(path):
                    return self.send_body(404, b"no such file")
                with open(path, "rb") as f:
                    body = f.read()
                return self.send_body(200, body, length="nolength" not in query)
            if kind == "status":
                reason = urllib.parse.unquote(parts[2]) if len(parts) > 2 else None
                return self.send_body(int(parts[1]), b'{"message":"status"}', reason=reason)
            if kind == "redirect":
                n = int(parts[1])
                rest = "/".join(parts[2:])
                target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
                return self.send_body(302, b"moved", headers=[("Location", target)])
            if kind == "redirect-to":
                return self.send_body(302, b"moved", headers=[("Location", query["url"][0])])
            if kind == "cut":
                total, sent = int(parts[1]), int(parts[2])
                self.send_response(200)
                self.send_header("Content-Length", str(total))
                self.end_headers()
                self.wfile.write(b"c" * sent)
                self.wfile.flush()
                self.close_connection = True
                return
            if kind == "drip":
                count, size, ms = int(parts[1]), int(parts[2]), int(parts[3])
                self.send_response(200)
                self.send_header("Content-Length", str(count * size))
                self.end_headers()
                self.wfile.flush()
                for i in range(count):
                    time.sleep(ms / 1000.0)
                    self.wfile.write(b"d" * size)
                    self.wfile.flush()
                return
            if kind == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"s" * int(parts[1]))
                self.wfile.flush()
                time.sleep(30)
                return
            if kind == "bytes":
                n = int(parts[1])
                prefix = query.get("prefix", [""])[0].encode()[:n]
                return self.send_body(200, prefix + b"x" * (n - len(prefix)))
            return self.send_body(404, b"unknown route")
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
