#!/usr/bin/env python3
"""HTTPS test server for the documents feed and version check.

Serves the routes of a route table (one route a line: PATH STATUS KIND ARG
[CONTENT-TYPE]) over TLS:
  file      ARG is a file of the route folder, sent byte for byte
  redirect  ARG is the Location; "{base}" stands for https://HOST:PORT and
            "{plainbase}" for http://HOST:PORT of this server
  special   ARG names a behaviour built in here (big, stall)
Anything else answers 404. Writes the chosen port to --portfile once it
listens. With --oauth-state it also plays the authorization server under
/oauth/ (tests/scripts/oauthserver.py).
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import time

import oauthserver

BIG_BYTES = 16 * 1024 * 1024 + 1


def load_routes(path):
    routes = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            route = {"status": int(parts[1]), "kind": parts[2], "arg": parts[3],
                     "type": parts[4] if len(parts) > 4 else "text/plain; charset=utf-8"}
            routes[parts[0]] = route
    return routes


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_handler(routes, folder, base_host, oauth_state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, fmt, *args):
            sys.stderr.write("web: " + (fmt % args) + "\n")

        def do_POST(self):
            if not oauthserver.handle(self, "POST", oauth_state):
                self.send_bytes(405, b"<html><body>no POST here</body></html>", "text/html")

        def do_GET(self):
            if oauthserver.handle(self, "GET", oauth_state):
                return
            route = routes.get(self.path.split("?")[0])
            if route is None:
                self.send_bytes(404, b"<html><body>not found</body></html>", "text/html")
                return
            kind, arg = route["kind"], route["arg"]
            if kind == "file":
                with open(os.path.join(folder, arg), "rb") as f:
                    self.send_bytes(route["status"], f.read(), route["type"])
            elif kind == "redirect":
                port = self.server.server_address[1]
                loc = arg.replace("{base}", "https://%s:%d" % (base_host, port))
                loc = loc.replace("{plainbase}", "http://%s:%d" % (base_host, port))
                self.send_response(route["status"])
                self.send_header("Location", loc)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "special" and arg == "big":
                # No Content-Length: the client only learns the size by reading.
                self.send_response(200)
                self.send_header("Content-Type", route["type"])
                self.end_headers()
                chunk = b"a" * 65536
                left = BIG_BYTES
                try:
                    while left > 0:
                        n = min(left, len(chunk))
                        self.wfile.write(chunk[:n])
                        left -= n
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass
            elif kind == "special" and arg == "stall":
                self.send_response(200)
                self.send_header("Content-Type", route["type"])
                self.end_headers()
                self.wfile.write(b"1.")
                self.wfile.flush()
                time.sleep(60)
            else:
                self.send_bytes(500, b"bad route", "text/plain")

        def send_bytes(self, status, body, ctype):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.5")
    ap.add_argument("--port", type=int, default=0,
                    help="port to try first; a free port is taken when it is busy or not allowed")
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--portfile", required=True)
    ap.add_argument("--oauth-state", default="",
                    help="shared state file of the authorization server under /oauth/")
    a = ap.parse_args()
    routes = load_routes(a.routes)
    folder = os.path.dirname(os.path.abspath(a.routes))
    handler = make_handler(routes, folder, a.host, a.oauth_state)
    try:
        srv = Server((a.host, a.port), handler)
    except OSError:
        srv = Server((a.host, 0), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    tmp = a.portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % srv.server_address[1])
    os.rename(tmp, a.portfile)
    srv.serve_forever()


if __name__ == "__main__":
    main()
