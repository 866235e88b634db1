"""A loopback HTTPS model hub for the download tests.

  model_hub.py CERT KEY ROUTES LOG

Prints its port, then serves GET requests as ROUTES (a JSON file, read
again for every request) says:
  {"/path": {"file": "/abs/file", "mode": MODE}, ...}
MODE is one of
  "honour"          a Range "bytes=N-" gets 206 with its Content-Range, else 200
  "ignore"          always 200 with the whole file
  "wrong_start"     206 whose Content-Range names the next byte instead
  "wrong_total"     206 whose Content-Range names one byte more in all
  "cut:N"           like honour, but the connection closes after N body bytes
  "extra:N"         like honour, with N more bytes than the file at the end
  "status:N"        an answer with status N and no body
  "redirect:URL"    302 to URL
Every request is appended to LOG as one JSON line {"path", "range"}.
"""
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, ROUTES, LOG = sys.argv[1:5]


class Hub(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        wanted = self.headers.get("Range")
        with open(LOG, "a") as log:
            log.write(json.dumps({"path": self.path, "range": wanted}) + "\n")
        with open(ROUTES) as f:
            route = json.load(f).get(self.path)
        if route is None:
            return self.empty(404)
        mode = route.get("mode", "honour")
        kind, _, arg = mode.partition(":")
        if kind == "status":
            return self.empty(int(arg))
        if kind == "redirect":
            self.send_response(302)
            self.send_header("Location", arg)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(route["file"], "rb") as f:
            data = f.read()
        size = len(data)
        start = 0
        if wanted and wanted.startswith("bytes=") and wanted.endswith("-") and kind != "ignore":
            start = int(wanted[len("bytes="):-1])
        body = data[start:]
        if kind == "extra":
            body += b"\xee" * int(arg)
        if start > 0:
            first, total = start, size
            if kind == "wrong_start":
                first += 1
            if kind == "wrong_total":
                total += 1
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{size - 1}/{total}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if kind == "cut":
            body = body[:int(arg)]
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def empty(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that stops reading early (as the tests make it) is no fault here


server = Server(("127.0.0.1", 0), Hub)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
