#!/usr/bin/python3
"""A decision host on loopback for the interface's tests.

It answers GET .../models with an empty list and every POST .../orvandine
with the next status of its script (given as arguments, e.g. "402 200"; the
last one repeats): a 200 carries an answer that passes the Duvire's probe.
It prints "port N" once it listens, logs each request as one JSON line on
standard error (method, path, whether a bearer key came), and ends when
standard input closes.
"""
import http.server
import json
import sys
import threading

GOOD = {
    "model": "stub-served",
    "answers": {
        "action": {"choice": "none", "probabilities": {"none": 0.93, "nudge": 0.05}},
        "breach": {"noul": 0.04},
        "content": {"choice": "news", "confidence": 0.8},
    },
    "usage": {"input_tokens": 900, "output_tokens": 12},
}

if any(word in ("-h", "--help") for word in sys.argv[1:]):
    print(__doc__.strip())
    sys.exit(0)
script = [int(word) for word in sys.argv[1:]] or [200]
lock = threading.Lock()


def next_status():
    with lock:
        return script.pop(0) if len(script) > 1 else script[0]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def note(self):
        keyed = self.headers.get("Authorization", "").startswith("Bearer ")
        print(json.dumps({"method": self.command, "path": self.path, "keyed": keyed}), file=sys.stderr, flush=True)

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.note()
        if self.path.endswith("/models"):
            self.answer(200, {"data": []})
        else:
            self.answer(404, {"error": "not here"})

    def do_POST(self):
        self.note()
        length = int(self.headers.get("Content-Length", "0") or 0)
        self.rfile.read(length)
        if not self.path.endswith("/orvandine"):
            self.answer(404, {"error": "not here"})
            return
        status = next_status()
        self.answer(status, GOOD if status == 200 else {"error": {"message": "payment required"}})


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(f"port {server.server_address[1]}", flush=True)
sys.stdin.read()
server.shutdown()
