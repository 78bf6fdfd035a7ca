"""HTTPS file server for tests: the first request of each path gets the headers of its
range and only part of the bytes, then the connection drops; later requests are served
whole. Usage: dropping_server.py PORT ROOT DROP_AFTER CERT KEY REQUEST_LOG"""
import http.server
import os
import socketserver
import ssl
import sys
import threading

PORT, ROOT, DROP_AFTER, CERT, KEY, LOG = sys.argv[1:7]
DROP_AFTER = int(DROP_AFTER)
dropped = set()
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path.split("?", 1)[0].lstrip("/")
        path = os.path.join(ROOT, name)
        rng = self.headers.get("Range", "")
        with lock:
            with open(LOG, "a") as log:
                log.write(f"/{name} {rng}\n")
            first = name not in dropped
            dropped.add(name)
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(path)
        begin, end = 0, size - 1
        status = 200
        if rng.startswith("bytes="):
            a, b = rng[6:].split("-", 1)
            begin = int(a)
            end = min(int(b), size - 1) if b else size - 1
            status = 206
        self.send_response(status)
        if status == 206:
            self.send_header("Content-Range", f"bytes {begin}-{end}/{size}")
        self.send_header("Content-Length", str(end - begin + 1))
        self.end_headers()
        count = end - begin + 1
        if first:
            count = min(count, DROP_AFTER)
        with open(path, "rb") as f:
            f.seek(begin)
            self.wfile.write(f.read(count))
        self.wfile.flush()
        if first:
            self.close_connection = True
            self.connection.shutdown(2)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", int(PORT)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
# Tells the test harness that this process, not another, holds the port.
with open(LOG + ".ready", "w") as ready:
    ready.write(str(os.getpid()))
server.serve_forever()
