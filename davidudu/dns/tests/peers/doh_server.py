"""A DNS-over-HTTPS endpoint on loopback for the resolver's tests.

Arguments: certificate file, key file; or "plain" for the same endpoint over
plain http. Prints its port as the first line.
Paths: "/dns-query" answers like the fake upstream (and records the ID it was
sent in the answer's TTL), "/huge" returns a 70,000-byte body, "/error" a 500
status, "/redirect" a redirect to "/dns-query".
"""
import http.server
import os
import ssl
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_dns  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/error":
            self.send_response(500)
            self.end_headers()
            return
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/dns-query")
            self.end_headers()
            return
        if self.path == "/huge":
            payload = b"\xab" * 70000
        else:
            if self.headers.get("Content-Type") != "application/dns-message":
                self.send_response(415)
                self.end_headers()
                return
            if self.headers.get("Accept") != "application/dns-message":
                self.send_response(406)
                self.end_headers()
                return
            (sent_id,) = struct.unpack(">H", body[:2])
            owner = b"\xc0\x0c"
            payload = fake_dns.reply(body, answers=[fake_dns.record(owner, 1, sent_id, bytes([192, 0, 2, 53]))])
        self.send_response(200)
        self.send_header("Content-Type", "application/dns-message")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if sys.argv[1:] != ["plain"]:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
