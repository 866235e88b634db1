"""Clients that take a TCP DNS listener's connections and stall them.

Arguments: host, port, number of connections, mode.
  trickle  each connection announces a long message and then sends one byte
           of it every 0.3 s, never finishing it
  unread   each connection sends pipelined queries without end and never
           reads an answer
Prints "ready" once every connection is open, then "closed" for each one the
listener closes; runs until it is killed.
"""
import socket
import struct
import sys
import threading
import time


def query(ident):
    name = b"\x07blocked\x04test\x00"
    return struct.pack(">HHHHHH", ident, 0x0100, 1, 0, 0, 0) + name + struct.pack(">HH", 1, 1)


printing = threading.Lock()


def closed():
    with printing:
        print("closed", flush=True)


def trickle(conn):
    try:
        conn.sendall(struct.pack(">H", 0xFFFF))
        while True:
            conn.sendall(b"\x00")
            time.sleep(0.3)
    except OSError:
        closed()


def unread(conn):
    framed = b"".join(struct.pack(">H", len(q)) + q for q in (query(i) for i in range(1000)))
    try:
        while True:
            conn.sendall(framed)
    except OSError:
        closed()


def main():
    host, port, count, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    conns = []
    for _ in range(count):
        conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if mode == "unread":
            # A small window, so the listener's writes soon have nowhere to go.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        conn.connect((host, port))
        conns.append(conn)
        threading.Thread(target=trickle if mode == "trickle" else unread, args=(conn,), daemon=True).start()
    with printing:
        print("ready", flush=True)
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
