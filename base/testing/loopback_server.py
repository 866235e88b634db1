"""What the tests' loopback HTTP servers share: reading a request's body, and
serving on 127.0.0.1 with the port printed on the first line of standard
output, ending by itself when the parent goes away or after five minutes."""
import http.server
import os
import sys
import threading
import time


def body_of(handler):
    length = int(handler.headers.get("content-length") or 0)
    return handler.rfile.read(length).decode("utf-8", "replace") if length else ""


def _watchdog(parent):
    started = time.time()
    while os.getppid() == parent and time.time() - started < 300:
        time.sleep(0.5)
    os._exit(0)


def serve(handler_class):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    threading.Thread(target=_watchdog, args=(os.getppid(),), daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdout.close()
    server.serve_forever()
