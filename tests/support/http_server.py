#!/usr/bin/env python3
"""A local HTTP(S) server for the download tests: http_server.py ROOT LOG [CERT KEY].

Listens on 127.0.0.1 at a port of the system's choice, prints the port on its first line, and
appends the path of every request it reads to LOG (the whole address when it is asked as an HTTP
proxy, which it then serves as if asked directly). Paths:
  /file/NAME               ROOT/NAME with its Content-Length (404 with an HTML page when missing)
  /chunked/NAME            ROOT/NAME in chunked encoding, without Content-Length
  /status/CODE/NAME        ROOT/NAME with its Content-Length, under status CODE
  /redirect/PATH           302 to /PATH
  /redirect-to/URL         302 to URL, as given (another scheme, another host)
  /loop                    302 to /loop, for ever
  /hang                    reads the request and never answers
  /endless                 200 and bytes without end
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def send_body(self, code, body, content_type="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_root(self, name):
        path = os.path.join(self.server.root, name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        with self.server.log_lock:
            with open(self.server.log, "a") as log:
                log.write(self.path + "\n")
        path = self.path
        if path.startswith("http://"):  # asked as a proxy: the path of the absolute address
            path = "/" + path.split("/", 3)[3]
        parts = path.lstrip("/").split("/", 1)
        kind, rest = parts[0], parts[1] if len(parts) > 1 else ""
        if kind == "file":
            body = self.read_root(rest)
            if body is None:
                self.send_body(404, b"<html><body>Not Found</body></html>", "text/html")
            else:
                self.send_body(200, body)
        elif kind == "chunked":
            body = self.read_root(rest) or b""
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif kind == "status":
            code, name = rest.split("/", 1)
            self.send_body(int(code), self.read_root(name) or b"", "text/html")
        elif kind == "redirect":
            self.redirect("/" + rest)
        elif kind == "redirect-to":
            self.redirect(rest)
        elif kind == "loop":
            self.redirect("/loop")
        elif kind == "hang":
            time.sleep(3600)
        elif kind == "endless":
            self.send_response(200)
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass
        else:
            self.send_body(404, b"<html><body>Not Found</body></html>", "text/html")

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.root, server.log = sys.argv[1], sys.argv[2]
    server.log_lock = threading.Lock()
    open(server.log, "a").close()
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
