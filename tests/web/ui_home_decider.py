"""A decision service on loopback for the Home suites.

Usage: ui_home_decider.py
Prints "port N" once it listens on 127.0.0.1. Every POST is a decision
request and gets the current answer: "none" (a quiet verdict) or an HTTP
error status. POST /__answer/{none|401|402|429} changes the answer; GET
/__calls tells how many decision requests came.
"""

import http.server
import json
import sys
import threading

QUIET = {"answers": {"action": {"choice": "none", "probabilities": {"none": 0.95, "cover": 0.05}}}}
ERRORS = {
    401: {"error": {"message": "invalid api key", "type": "invalid_request_error"}},
    402: {"error": {"message": "insufficient quota", "type": "insufficient_quota"}},
    429: {"error": {"message": "slow down", "type": "rate_limit"}},
}


class State:
    lock = threading.Lock()
    answer = "none"
    calls = 0


class Decider(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/__calls":
            with State.lock:
                return self.send(200, {"calls": State.calls, "answer": State.answer})
        self.send(404, {"error": "no such path"})

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        self.rfile.read(length)
        if self.path.startswith("/__answer/"):
            word = self.path[len("/__answer/"):]
            if word != "none" and (not word.isdigit() or int(word) not in ERRORS):
                return self.send(400, {"error": "unknown answer"})
            with State.lock:
                State.answer = word
            return self.send(200, {"answer": word})
        with State.lock:
            State.calls += 1
            answer = State.answer
        if answer == "none":
            return self.send(200, QUIET)
        status = int(answer)
        self.send(status, ERRORS[status], [("Retry-After", "1")] if status == 429 else [])


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Decider)
    server.daemon_threads = True
    print("port %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
