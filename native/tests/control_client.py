"""Drives omba-native-host's control endpoint from another process.

Usage: control_client.py HOST_BINARY
Starts the host in test mode, checks the endpoint's refusals, then a tree and
typed keys come back through the host's sensor, and a lock applied through
its enforcer and released with "Unlock" after its countdown is reported as
one lock-ended event. Prints "ok" on success.
"""

import http.client
import json
import subprocess
import sys
import time


class Endpoint:
    def __init__(self, port, token):
        self.port = port
        self.token = token

    def call(self, method, path, body=None, token=None, host=None, origin=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Content-Type": "application/json"}
        headers["X-Omba-Token"] = self.token if token is None else token
        if origin is not None:
            headers["Origin"] = origin
        data = None if body is None else json.dumps(body)
        conn.putrequest(method, path, skip_host=True)
        conn.putheader("Host", host or "127.0.0.1:%d" % self.port)
        for key, value in headers.items():
            conn.putheader(key, value)
        if data is not None:
            conn.putheader("Content-Length", str(len(data.encode())))
        conn.endheaders(data.encode() if data is not None else None)
        response = conn.getresponse()
        payload = response.read().decode()
        conn.close()
        return response.status, (json.loads(payload) if payload else None), response.getheaders()

    def post(self, path, body=None):
        status, reply, _ = self.call("POST", path, body if body is not None else {})
        if status != 200:
            raise AssertionError("%s answered %d: %r" % (path, status, reply))
        return reply

    def get(self, path):
        status, reply, _ = self.call("GET", path)
        if status != 200:
            raise AssertionError("%s answered %d: %r" % (path, status, reply))
        return reply


def wait_for(probe, what, bound_seconds=120):
    """Polls `probe` until it answers something true; generous, as the host may be slow."""
    deadline = time.monotonic() + bound_seconds
    while time.monotonic() < deadline:
        answer = probe()
        if answer:
            return answer
        time.sleep(0.01)
    raise AssertionError("waited in vain: " + what)


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def refusals(ep):
    status, _, _ = ep.call("GET", "/windows", token="")
    expect(status == 401, "no token: %d" % status)
    status, _, _ = ep.call("GET", "/windows", token="0" * len(ep.token))
    expect(status == 401, "wrong token: %d" % status)
    status, _, _ = ep.call("GET", "/windows", host="evil.example:%d" % ep.port)
    expect(status == 403, "foreign host: %d" % status)
    status, _, headers = ep.call("GET", "/windows", origin="http://127.0.0.1:%d" % ep.port)
    expect(status == 403, "an origin: %d" % status)
    expect(all(k.lower() != "access-control-allow-origin" for k, _ in headers), "no cross-origin headers")
    status, reply, _ = ep.call("POST", "/keys", {"txt": "x"})
    expect(status == 400 and "missing field `text`" in reply["error"], "bad body: %d %r" % (status, reply))


def tree_and_keys(ep):
    ep.post("/front", {"apps": [{"pid": 777, "name": "Browser"}], "frontmost": 777})
    window = {"role": "AXWindow", "title": "News", "frame": {"x": 0, "y": 0, "width": 800, "height": 600},
              "children": [1, 2, 3]}
    nodes = [window,
             {"role": "AXWebArea", "url": "https://news.example/today", "children": []},
             {"role": "AXStaticText", "value": "Headline of the day",
              "frame": {"x": 10, "y": 10, "width": 200, "height": 20}},
             {"role": "AXStaticText", "value": "Further down",
              "frame": {"x": 10, "y": 900, "width": 200, "height": 20}}]
    ep.post("/tree", {"pid": 777, "nodes": nodes, "focused": 0})
    focus = ep.post("/host/focus")["focus"]
    expect(focus == {"pid": 777, "app": "Browser", "title": "News", "url": "https://news.example/today"},
           "focus %r" % focus)
    text = ep.post("/host/text", {"max_chars": 4096})
    expect(text == {"lines": ["News", "Headline of the day"], "offscreen": ["Further down"], "chars": 35,
                    "nodes": 4, "images": 0, "truncated": False}, "text %r" % text)

    expect(ep.post("/host/typed")["text"] is None, "the first call starts the key tap and answers nothing")
    # Keys reach the tap only once it listens; type until the first one arrives.
    for _ in range(3000):
        ep.post("/keys", {"text": "."})
        if ep.post("/host/typed")["text"]:
            break
    else:
        raise AssertionError("the key tap never listened")
    ep.post("/keys", {"text": "héllo"})
    ep.post("/secure-input", {"on": True})
    ep.post("/keys", {"text": "secret"})
    ep.post("/secure-input", {"on": False})
    typed = ep.post("/host/typed")["text"]
    expect(typed == "héllo", "typed %r" % typed)


def overlay_windows(ep):
    return [w for w in ep.get("/windows")["windows"] if w["kind"] == "overlay"]


def lock_and_unlock(ep):
    ep.post("/screens", {"screens": [{"frame": {"x": 0, "y": 0, "width": 1440, "height": 900}},
                                     {"frame": {"x": 1440, "y": 0, "width": 1280, "height": 800}}]})
    lock = {"kind": "lock", "text": "Take five", "until_ms": int(time.time() * 1000) + 60000}
    ep.post("/host/apply", {"intervention": lock})
    # The overlay goes up on the host's main queue; the enforcer counts it as
    # shown meanwhile, so wait for the native side only.
    poll = wait_for(lambda: (lambda p: p if p["mode"] == 2 else None)(ep.post("/host/poll")), "the lock going up")
    # The mode is set before the main queue has finished putting the lock up;
    # the presentation options are its last step.
    wait_for(lambda: ep.get("/windows")["presentation_options"] == 490, "the lock's presentation options")
    expect(poll["event"] is None and poll["showing"] == lock, "while up %r" % poll)
    seconds = poll["lock_remaining"]
    expect(59 <= seconds <= 60, "a minute's lock %r" % seconds)

    windows = overlay_windows(ep)
    expect(len(windows) == 2, "two overlay windows: %r" % windows)
    expect(not any(w["captured"] for w in windows), "overlays stay out of captures")
    labels = {l["role"]: l["text"] for l in windows[0]["labels"]}
    expect(labels["title"] == "Locked for a moment" and labels["message"] == "Take five", labels)
    expect(labels["countdown"] == "Unlocks in %d:%02d" % divmod(seconds, 60), labels)
    status, _, _ = ep.call("POST", "/press", {"window": windows[0]["id"], "button": "unlock"})
    expect(status == 400, "the Unlock button is disabled during the countdown")

    # A release with time left keeps the lock, on screen and in the enforcer.
    ep.post("/host/release")
    poll = ep.post("/host/poll")
    expect(poll["event"] is None and poll["showing"] == lock and poll["mode"] == 2, "after release %r" % poll)
    # The overlay weighs the release on the main queue; the clock moves only
    # once it has, or a slow queue would weigh it after the lock's end.
    wait_for(lambda: any(line.startswith("com.omba.duvire overlay default: release ignored: lock has")
                         for line in ep.get("/log")["lines"]), "the release weighed")

    # Past the deadline by one reassert tick: the whole seconds left are
    # rounded up from the simulated clock's fractions, and landing exactly on
    # the deadline can leave it a rounding error away, one second to show.
    ep.post("/clock", {"advance_seconds": seconds + 0.1})
    # The countdown's last tick runs on the main queue.
    state = wait_for(lambda: (lambda w: w if any(
        l["text"] == "You can unlock now." for x in w["windows"] if x["kind"] == "overlay" for l in x["labels"])
        else None)(ep.get("/windows")), "the countdown's end")
    expect(state["presentation_options"] == 490, "options while up: %r" % state["presentation_options"])
    first = [w for w in state["windows"] if w["kind"] == "overlay"][0]
    labels = {l["role"]: l["text"] for l in first["labels"]}
    expect(labels["countdown"] == "You can unlock now.", labels)
    expect([b for b in first["buttons"] if b["role"] == "unlock"][0]["enabled"], "Unlock enabled")
    ep.post("/press", {"window": first["id"], "button": "unlock"})
    poll = wait_for(lambda: (lambda p: p if p["event"] is not None else None)(ep.post("/host/poll")),
                    "an enforcer event")
    expect(poll["event"] == "lock_ended" and poll["showing"] is None, "the lock ended %r" % poll)
    again = ep.post("/host/poll")
    expect(again["event"] is None and again["showing"] is None, "the lock-ended event is given once %r" % again)
    expect(ep.get("/windows")["presentation_options"] == 0, "options after the release")
    log = ep.get("/log")["lines"]
    expect("com.omba.duvire overlay default: enforce: lock" in log, log)
    expect("com.omba.duvire overlay default: apply lock: mode was 0 secs=%d" % seconds in log, log)


def frames_and_trust(ep):
    ep.post("/frames", {"displays": [{"id": 1, "width": 2880, "height": 1800},
                                     {"id": 2, "width": 1920, "height": 1080, "screenshot_fails": True}]})
    frames = ep.post("/host/frames", {"max_width": 1024})["frames"]
    expect(len(frames) == 1, "the failing display is left out %r" % frames)
    expect((frames[0]["display"], frames[0]["width"], frames[0]["height"]) == (0, 1024, 640), "frame %r" % frames)
    expect(frames[0]["byte_sum"] > 0, "the frame has pixels")

    ep.post("/trust", {"accessibility": False, "screen_recording": False, "grant_on_prompt": False})
    status, reply, _ = ep.call("POST", "/host/frames", {"max_width": 1024})
    expect(status == 400 and reply["error"] == "screen recording permission not granted", "%d %r" % (status, reply))
    status, reply, _ = ep.call("POST", "/host/request", {"id": "Accessibility"})
    expect(status == 400 and reply["error"] == "unknown permission: Accessibility", "%d %r" % (status, reply))
    ep.post("/host/request", {"id": "accessibility"})
    ep.post("/host/request", {"id": "screen"})
    granted = [(p["id"], p["granted"]) for p in ep.post("/host/permissions")]
    expect(granted == [("accessibility", False), ("screen_recording", False)], "refused %r" % granted)
    ep.post("/trust", {"grant_on_prompt": True})
    ep.post("/host/request", {"id": "accessibility"})
    ep.post("/host/request", {"id": "screen_recording"})
    granted = [(p["id"], p["granted"]) for p in ep.post("/host/permissions")]
    expect(granted == [("accessibility", True), ("screen_recording", True)], "granted %r" % granted)
    trust = ep.get("/trust")
    expect(trust == {"accessibility": True, "screen_recording": True, "accessibility_prompts": 2,
                     "screen_recording_prompts": 2}, "prompts %r" % trust)


def main():
    host = subprocess.Popen([sys.argv[1], "--test-mode"], stdout=subprocess.PIPE, text=True)
    try:
        port, token = host.stdout.readline().split()
        ep = Endpoint(int(port), token)
        refusals(ep)
        tree_and_keys(ep)
        lock_and_unlock(ep)
        frames_and_trust(ep)
    finally:
        host.terminate()
        host.wait(timeout=60)
    expect(host.returncode == 0, "host exit %r" % host.returncode)
    print("ok")


if __name__ == "__main__":
    main()
