"""A scripted HTTP server on loopback for the remote judges' tests.

It stands in for a language-model provider, a decision service or the
household backend: the test queues answers, the server hands them out in
order to whatever arrives and records every request it saw.

Control paths (never recorded):
  POST /__control/script  body: a JSON list of answers, appended to the queue;
                          each {"status": 200, "headers": {...}, "body": "...",
                          "delay_ms": 0}
  GET  /__control/log     the recorded requests, a JSON list of
                          {"method", "path", "headers" (names in lower case), "body"}
  POST /__control/reset   empties the queue and the log

Any other request gets the next queued answer, or 599 "no scripted answer".
The server listens on 127.0.0.1 only, prints its port on the first line of
its standard output, and ends by itself when its parent goes away or after
five minutes.
"""
import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "base", "testing"))
import loopback_server  # noqa: E402

LOCK = threading.Lock()
QUEUE = []
LOG = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, headers=None):
        data = body.encode("utf-8")
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _serve(self):
        body = loopback_server.body_of(self)
        if self.path.startswith("/__control/"):
            with LOCK:
                if self.path == "/__control/script":
                    QUEUE.extend(json.loads(body))
                    return self._send(200, "{}")
                if self.path == "/__control/log":
                    return self._send(200, json.dumps(LOG))
                if self.path == "/__control/reset":
                    QUEUE.clear()
                    LOG.clear()
                    return self._send(200, "{}")
            return self._send(404, "unknown control path")
        with LOCK:
            LOG.append({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body,
            })
            answer = QUEUE.pop(0) if QUEUE else {"status": 599, "body": "no scripted answer"}
        delay = answer.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        try:
            self._send(answer.get("status", 200), answer.get("body", ""), answer.get("headers"))
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = _serve
    do_POST = _serve


loopback_server.serve(Handler)
