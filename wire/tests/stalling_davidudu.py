"""A Davidudu that stalls, for the client's tests.

    stalling_davidudu.py MODE SOCKET WELCOME OK

MODE says what the first connection meets:
  never_accept  the socket listens with the smallest queue and never accepts;
  trickle       the hello is read, then its answer comes one byte at a time
                and never ends;
  slow_reader   the hello is answered, then what follows is read a few bytes
                at a time and never answered.
Every later connection is served properly: each line read is answered with
WELCOME for the first and OK for the others, their ids set to the line's.
"ready" is printed once the socket listens. Ends by itself when its parent
goes away or after five minutes.
"""
import json
import os
import socket
import sys
import threading
import time

mode, path, welcome, ok_line = sys.argv[1:5]
parent = os.getppid()


def watchdog():
    started = time.time()
    while os.getppid() == parent and time.time() - started < 300:
        time.sleep(0.5)
    os._exit(0)


def answer(line, first):
    message = json.loads(welcome if first else ok_line)
    message["id"] = json.loads(line)["id"]
    return (json.dumps(message, separators=(",", ":")) + "\n").encode()


def serve_properly(conn):
    reader = conn.makefile("rb")
    first = True
    for line in reader:
        conn.sendall(answer(line, first))
        first = False


def trickle(conn):
    conn.makefile("rb").readline()
    for byte in b'{"id":1,"msg":{"kind":"welcome","protocol":1,"davidudu_version":"' + b"x" * 10**7:
        conn.sendall(bytes([byte]))
        time.sleep(0.02)


def slow_reader(conn):
    hello = b""
    while not hello.endswith(b"\n"):
        byte = conn.recv(1)
        if not byte:
            return
        hello += byte
    conn.sendall(answer(hello, True))
    while conn.recv(64):
        time.sleep(0.02)


def serve(conn, misbehave):
    try:
        if misbehave == "trickle":
            trickle(conn)
        elif misbehave == "slow_reader":
            slow_reader(conn)
        else:
            serve_properly(conn)
    except OSError:
        pass
    finally:
        conn.close()


threading.Thread(target=watchdog, daemon=True).start()
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(0 if mode == "never_accept" else 8)
print("ready", flush=True)
if mode == "never_accept":
    while True:
        time.sleep(1)
first = True
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn, mode if first else "proper"), daemon=True).start()
    first = False
