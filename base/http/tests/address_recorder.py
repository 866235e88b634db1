"""Two HTTP listeners that record what reaches them: the meant one on
127.0.0.1 and another host of this machine on 127.0.0.2 (which no rule for
credentials counts as this machine itself). Both answer 200 "ok" and record
the method, path, headers and body of every request.

The first line of standard output is "{meant port} {other port}".
Control path on the meant listener (never recorded):
  GET  /__control/log    {"meant": [...], "other": [...]}
  POST /__control/reset  empties both logs
Ends by itself when its parent goes away or after five minutes.
"""
import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import loopback_server  # noqa: E402

LOCK = threading.Lock()
LOGS = {"meant": [], "other": []}


def handler_for(name):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _send(self, status, body):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("content-length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def _serve(self):
            body = loopback_server.body_of(self)
            if name == "meant" and self.path.startswith("/__control/"):
                with LOCK:
                    if self.path == "/__control/log":
                        return self._send(200, json.dumps(LOGS))
                    if self.path == "/__control/reset":
                        for log in LOGS.values():
                            log.clear()
                        return self._send(200, "{}")
                return self._send(404, "unknown control path")
            with LOCK:
                LOGS[name].append({
                    "method": self.command,
                    "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body,
                })
            self._send(200, "ok")

        do_GET = _serve
        do_POST = _serve

    return Handler


def watchdog(parent):
    started = time.time()
    while os.getppid() == parent and time.time() - started < 300:
        time.sleep(0.5)
    os._exit(0)


meant = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for("meant"))
other = http.server.ThreadingHTTPServer(("127.0.0.2", 0), handler_for("other"))
for server in (meant, other):
    server.daemon_threads = True
threading.Thread(target=watchdog, args=(os.getppid(),), daemon=True).start()
threading.Thread(target=other.serve_forever, daemon=True).start()
print(meant.server_address[1], other.server_address[1], flush=True)
sys.stdout.close()
meant.serve_forever()
