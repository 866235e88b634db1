"""A small household backend on loopback for the tests of both programs' seats.

It speaks the backend's public function API: POST /api/query, /api/mutation and
/api/action with {"path", "args", "format"}, answered with
{"status": "success", "value": ...} or {"status": "error", "errorMessage": ...}.
Seats are checked by id and device token; a revoked or unknown one is
answered with the backend's "invalid or revoked device credential" error.

Functions: seats:daviduduHeartbeat, seats:heartbeat, seats:reportTamper
(stores the events), seats:reportIncident, seats:getPolicy ({"policy":
{"protection": ...}, "policyVersion": n}, or the whole "reply" set for it),
seats:escrowRecoveryKey, seats:claim ({"pairingCode", "deviceName"} against the
"codes" set: an unknown code answers "Invalid pairing code", one listed in
"expired" answers "Pairing code has expired"; a good code is used up, its seat
becomes known and it answers {"seatId", "deviceToken", "gardenName"}),
timeline:report, timeline:uploadUrl (an address of
this server's POST /upload/{n}, which stores the bytes and answers
{"storageId": "storage-{n}"}) and timeline:attachScreenshots. A function
given a "replies" entry answers that value instead.

Misbehaviour, per function name, set with the control path "setup":
  "http500"  status 500 with a short plain-text body (the "text" given)
  "slow"     waits "delay_ms" and then answers normally
  "redirect" status 302 to /elsewhere on this server (which is logged if followed)
  "garbage"  status 200 with a body that is not JSON
  "revoke"   revokes the calling seat during the call, then answers as revoked
  "echo"     status 500 whose body repeats the call's arguments
  "bare"     status 200 with {"status": "error"} and no message
  "status"   the "status_code" given, with the "text" given as its body
  "message"  status 200 with {"status": "error", "errorMessage": the "text" given}
A function may also take a "script": a list of modes used one per call, in
order, before its mode applies again. Uploads take "upload_script" the same
way, with "ok", "http500" and "number" (a storageId that is a number).

A request whose Origin is one of the "origins" set gets the CORS answers a page
of that origin needs (OPTIONS preflight included); others get none.

Control paths (never logged):
  POST /__control/setup   {"seats": {id: token}, "policy": value or null,
                           "codes": {code: {"seatId", "deviceToken",
                           "gardenName"}}, "expired": [code, ...],
                           "origins": [origin, ...],
                           "policyVersion": n, "modes": {function: mode},
                           "delay_ms": n, "text": "...", "status_code": n,
                           "replies": {function: value}, "script":
                           {function: [mode, ...]}, "upload_script": [...],
                           "upload_dir": path}; missing keys keep their values
  POST /__control/revoke  {"seat": id}
  GET  /__control/log     every call seen: {"url", "path", "args", "format",
                          "content_type", "body"}; an upload logs its "url",
                          "content_type", "size" and the "file" it was stored
                          in (inside "upload_dir")
  GET  /__control/events  the tamper events stored, in arrival order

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
STATE = {
    "seats": {},
    "revoked": set(),
    "policy": None,
    "policyVersion": 0,
    "modes": {},
    "delay_ms": 0,
    "text": "internal trouble",
    "status_code": 500,
    "replies": {},
    "script": {},
    "upload_script": [],
    "upload_dir": "",
    "codes": {},
    "expired": [],
    "origins": [],
}
UPLOADS = [0]
LOG = []
EVENTS = []
REVOKED_TEXT = "[Request ID: 1] Server Error\nUncaught Error: invalid or revoked device credential\n    at handler"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, headers=None, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(data)))
        for name, value in self._cors().items():
            self.send_header(name, value)
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def _cors(self):
        # Read without the lock: replies are also sent while a control call holds it.
        origin = self.headers.get("origin")
        allowed = origin is not None and origin in tuple(STATE["origins"])
        if not allowed:
            return {}
        return {"access-control-allow-origin": origin, "vary": "Origin"}

    def do_OPTIONS(self):
        self.send_response(204)
        for name, value in self._cors().items():
            self.send_header(name, value)
        if self._cors():
            self.send_header("access-control-allow-methods", "POST")
            self.send_header("access-control-allow-headers", "content-type")
            self.send_header("access-control-max-age", "600")
        self.send_header("content-length", "0")
        self.end_headers()

    def _json(self, value, status=200):
        self._send(status, json.dumps(value))

    def _control(self, body):
        with LOCK:
            if self.path == "/__control/setup":
                config = json.loads(body)
                for key in ("seats", "policy", "policyVersion", "modes", "delay_ms", "text", "status_code", "replies",
                            "script", "upload_script", "upload_dir", "codes", "expired", "origins"):
                    if key in config:
                        STATE[key] = config[key]
                return self._json({})
            if self.path == "/__control/revoke":
                STATE["revoked"].add(json.loads(body)["seat"])
                return self._json({})
            if self.path == "/__control/log":
                return self._json(LOG)
            if self.path == "/__control/events":
                return self._json(EVENTS)
        return self._send(404, "unknown control path", content_type="text/plain")

    def _upload(self, data):
        with LOCK:
            UPLOADS[0] += 1
            number = UPLOADS[0]
            mode = STATE["upload_script"].pop(0) if STATE["upload_script"] else "ok"
            folder = STATE["upload_dir"]
        stored = ""
        if folder:
            stored = os.path.join(folder, "upload-%d.bin" % number)
            with open(stored, "wb") as out:
                out.write(data)
        with LOCK:
            LOG.append({"url": self.path, "path": "", "args": None, "format": None,
                        "content_type": self.headers.get("content-type", ""), "body": "",
                        "size": len(data), "file": stored})
        if mode == "http500":
            return self._send(500, "upload refused", content_type="text/plain")
        if mode == "number":
            return self._json({"storageId": number})
        return self._json({"storageId": "storage-%d" % number})

    def _serve(self):
        length = int(self.headers.get("content-length") or 0)
        data = self.rfile.read(length) if length else b""
        if self.path.startswith("/upload/"):
            return self._upload(data)
        body = data.decode("utf-8", "replace")
        if self.path.startswith("/__control/"):
            return self._control(body)
        try:
            call = json.loads(body) if body else {}
        except ValueError:
            call = {}
        function = call.get("path", "") if isinstance(call, dict) else ""
        args = call.get("args", {}) if isinstance(call, dict) else {}
        with LOCK:
            LOG.append({
                "url": self.path,
                "path": function,
                "args": args,
                "format": call.get("format") if isinstance(call, dict) else None,
                "content_type": self.headers.get("content-type", ""),
                "body": body,
            })
            script = STATE["script"].get(function)
            mode = script.pop(0) if script else STATE["modes"].get(function, "ok")
            status_code = STATE["status_code"]
            delay = STATE["delay_ms"]
            text = STATE["text"]
        if self.path not in ("/api/query", "/api/mutation", "/api/action"):
            return self._send(404, "no such route", content_type="text/plain")
        if mode == "http500":
            return self._send(500, text, content_type="text/plain")
        if mode == "echo":
            return self._send(500, json.dumps(args), content_type="text/plain")
        if mode == "redirect":
            port = self.server.server_address[1]
            return self._send(302, "moved", {"location": "http://127.0.0.1:%d/elsewhere" % port},
                              content_type="text/plain")
        if mode == "bare":
            return self._json({"status": "error"})
        if mode == "status":
            return self._send(status_code, text, content_type="text/plain")
        if mode == "message":
            return self._json({"status": "error", "errorMessage": text})
        if mode == "garbage":
            return self._send(200, "<html>this is not the backend</html>", content_type="text/html")
        if mode == "slow":
            time.sleep(delay / 1000.0)
        if function == "seats:claim":
            return self._json(self._claim(args))
        seat = args.get("seatId") if isinstance(args, dict) else None
        with LOCK:
            if mode == "revoke" and seat is not None:
                STATE["revoked"].add(seat)
            known = STATE["seats"].get(seat)
            allowed = known is not None and known == args.get("deviceToken") and seat not in STATE["revoked"]
            if not allowed:
                answer = {"status": "error", "errorMessage": REVOKED_TEXT}
            elif function in STATE["replies"]:
                answer = {"status": "success", "value": STATE["replies"][function]}
            elif function in ("seats:daviduduHeartbeat", "seats:heartbeat", "seats:reportIncident",
                              "timeline:report", "timeline:attachScreenshots"):
                answer = {"status": "success", "value": None}
            elif function == "seats:reportTamper":
                EVENTS.extend(args.get("events", []))
                answer = {"status": "success", "value": {"stored": len(args.get("events", []))}}
            elif function == "seats:getPolicy":
                value = None
                if STATE["policy"] is not None:
                    value = {"policy": {"protection": STATE["policy"]}, "policyVersion": STATE["policyVersion"]}
                answer = {"status": "success", "value": value}
            elif function == "seats:escrowRecoveryKey":
                answer = {"status": "success", "value": None}
            elif function == "timeline:uploadUrl":
                port = self.server.server_address[1]
                with_number = len([e for e in LOG if e["path"] == "timeline:uploadUrl"])
                answer = {"status": "success", "value": "http://127.0.0.1:%d/upload/%d" % (port, with_number)}
            else:
                answer = {"status": "error", "errorMessage": "Could not find public function for '%s'" % function}
        self._json(answer)

    def _claim(self, args):
        code = args.get("pairingCode") if isinstance(args, dict) else None
        with LOCK:
            if code in STATE["expired"]:
                return {"status": "error", "errorMessage": "[Request ID: 2] Server Error\nUncaught Error: Pairing code has expired"}
            seat = STATE["codes"].pop(code, None) if isinstance(code, str) else None
            if seat is None:
                return {"status": "error", "errorMessage": "[Request ID: 3] Server Error\nUncaught Error: Invalid pairing code"}
            if "seatId" in seat and "deviceToken" in seat:
                STATE["seats"][seat["seatId"]] = seat["deviceToken"]
            return {"status": "success", "value": seat}

    do_GET = _serve
    do_POST = _serve


loopback_server.serve(Handler)
