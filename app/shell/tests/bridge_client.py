"""Drives the development omba-app from another process, as the page does.

Usage: bridge_client.py OMBA_APP
Starts a decision-service stub on loopback that answers "cover", writes
settings whose decider is that stub, and starts omba-app in test mode on a
fresh folder. It then puts a page in front on the simulated desktop through
the control endpoint, listens to the bridge's event stream, and waits until
the stream carried "monitor://signal" and "monitor://intervention" while
the overlay covers each screen. Prints "ok" on success.
"""

import http.client
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

COVER = {"answers": {"action": {"choice": "cover", "probabilities": {"cover": 0.95, "none": 0.05}}}}
BOUND_SECONDS = 240


class Decider(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    calls = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        self.rfile.read(length)
        with Decider.lock:
            Decider.calls += 1
        data = json.dumps(COVER).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def wait_for(probe, what):
    deadline = time.monotonic() + BOUND_SECONDS
    while time.monotonic() < deadline:
        answer = probe()
        if answer:
            return answer
        time.sleep(0.02)
    raise AssertionError("waited in vain: " + what)


class Endpoint:
    """One loopback HTTP endpoint with its launch token."""

    def __init__(self, port, token):
        self.port = port
        self.token = token

    def call(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        headers = {"X-Omba-Token": self.token, "Content-Type": "application/json"}
        conn.request(method, path, body=data, headers=headers)
        response = conn.getresponse()
        payload = response.read().decode()
        conn.close()
        expect(response.status == 200, "%s %s answered %d: %s" % (method, path, response.status, payload))
        return json.loads(payload)


class Bridge(Endpoint):
    def invoke(self, name, args=None):
        reply = self.call("POST", "/bridge/invoke/" + name, args or {})
        expect(reply["ok"], "%s failed: %r" % (name, reply))
        return reply["result"]


class EventStream(threading.Thread):
    """Reads the bridge's server-sent events into a list of (name, payload)."""

    def __init__(self, bridge):
        super().__init__(daemon=True)
        self.conn = http.client.HTTPConnection("127.0.0.1", bridge.port, timeout=BOUND_SECONDS)
        self.conn.request("GET", "/bridge/events?token=" + bridge.token)
        self.response = self.conn.getresponse()
        expect(self.response.status == 200, "the event stream answered %d" % self.response.status)
        expect(self.response.getheader("content-type", "").startswith("text/event-stream"), "an event stream")
        self.events = []
        self.lock = threading.Lock()

    def run(self):
        name = None
        try:
            for raw in self.response:
                line = raw.decode().rstrip("\n")
                if line.startswith("event: "):
                    name = line[len("event: "):]
                elif line.startswith("data: ") and name is not None:
                    with self.lock:
                        self.events.append((name, json.loads(line[len("data: "):])))
                    name = None
        except (OSError, ValueError):
            pass

    def names(self):
        with self.lock:
            return [name for name, _ in self.events]


def write_settings(folder, decider_port):
    os.makedirs(folder, exist_ok=True)
    settings = {
        "version": 1,
        "setup_complete": True,
        "intention": "Write the quarterly report; no social media.",
        "strictness": "firm",
        "decider": {"provider": "vintora", "model": "vintora-1.1-decision",
                    "endpoint": "http://127.0.0.1:%d/v1/" % decider_port, "api_key": "dk-test-key",
                    "send_screenshot": False},
    }
    with open(os.path.join(folder, "duvire.json"), "w") as f:
        json.dump(settings, f)


def start_app(binary, folder):
    env = {k: v for k, v in os.environ.items() if k != "OMBA_DAVIDUDU_ENDPOINT"}
    app = subprocess.Popen([binary, "--dev", "--dir", folder, "--test-mode"], stdout=subprocess.PIPE,
                           stderr=sys.stderr, env=env, text=True)
    lines = {}
    for line in app.stdout:
        words = line.split()
        if len(words) >= 2 and words[0] == "omba-app:":
            lines[words[1]] = words[2:]
        if "page" in lines:
            break
    expect("bridge" in lines and "control" in lines, "the addresses were printed: %r" % lines)
    control_port = int(lines["control"][0].rsplit(":", 1)[1])
    bridge_port = int(lines["bridge"][0].rsplit(":", 1)[1])
    expect(lines["page"][0].endswith("/#token=" + lines["bridge"][2]), "the page carries the token in its fragment")
    return app, Endpoint(control_port, lines["control"][2]), Bridge(bridge_port, lines["bridge"][2])


def put_page(control):
    control.call("POST", "/screens", {"screens": [{"frame": {"x": 0, "y": 0, "width": 1440, "height": 900}},
                                                  {"frame": {"x": 1440, "y": 0, "width": 1280, "height": 800}}]})
    control.call("POST", "/frames", {"displays": [{"id": 1, "width": 1440, "height": 900},
                                                  {"id": 2, "width": 1280, "height": 800}]})
    control.call("POST", "/front", {"apps": [{"pid": 777, "name": "Safari", "bundle_id": "com.apple.Safari"}],
                                    "frontmost": 777})
    window = {"role": "AXWindow", "title": "Feed", "frame": {"x": 0, "y": 0, "width": 1200, "height": 800},
              "children": [1, 2, 3]}
    nodes = [window,
             {"role": "AXWebArea", "url": "https://social.example/feed", "children": []},
             {"role": "AXStaticText", "value": "Trending now: 40 new posts in your feed",
              "frame": {"x": 10, "y": 10, "width": 400, "height": 20}},
             {"role": "AXStaticText", "value": "Scroll for more",
              "frame": {"x": 10, "y": 40, "width": 400, "height": 20}}]
    control.call("POST", "/tree", {"pid": 777, "nodes": nodes, "focused": 0})


def main():
    binary = sys.argv[1]
    decider = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Decider)
    decider.daemon_threads = True
    threading.Thread(target=decider.serve_forever, daemon=True).start()
    folder = tempfile.mkdtemp(prefix="omba-bridge-")
    app = None
    try:
        write_settings(os.path.join(folder, "duvire"), decider.server_address[1])
        app, control, bridge = start_app(binary, os.path.join(folder, "duvire"))
        expect(bridge.invoke("app_platform") == "macos", "the platform word")
        stream = EventStream(bridge)
        stream.start()
        # Monitoring starts beside the event loop, so it may come just after the hand-off.
        wait_for(lambda: bridge.invoke("monitor_status")["running"],
                 "monitoring started at launch once setup was complete")
        put_page(control)
        wait_for(lambda: "monitor://signal" in stream.names(), "a signal event")
        wait_for(lambda: "monitor://intervention" in stream.names(), "an intervention event")
        overlays = wait_for(lambda: [w for w in control.call("GET", "/windows")["windows"]
                                     if w["kind"] == "overlay"] or None, "the overlay")
        expect(sorted(w["screen"] for w in overlays) == [0, 1], "the overlay covers each screen: %r" % overlays)
        expect(Decider.calls >= 1, "the decision service was asked")
        showing = wait_for(lambda: bridge.invoke("monitor_status")["showing"], "the status showing the cover")
        expect(showing["kind"] == "cover", "the status shows the cover: %r" % showing)
        intervention = [p for n, p in stream.events if n == "monitor://intervention"][0]
        expect(isinstance(intervention, dict), "the intervention payload is an object: %r" % intervention)
        app.send_signal(signal.SIGINT)
        expect(app.wait(timeout=BOUND_SECONDS) == 0, "omba-app stops on an interrupt")
        app = None
        print("ok")
    finally:
        if app is not None:
            app.kill()
            app.wait()
        decider.shutdown()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
