"""A scriptable upstream resolver for the resolver's tests.

It answers on UDP and TCP on one loopback port (printed as the first line of
standard output), and its behaviour follows the question name, so one server
serves every case: wrong IDs first, truncation, silence, failures, big and
compressed answers. With --dead it reads queries and never answers.
"""
import socket
import struct
import sys
import threading


def parse_question(data):
    """The question name (lower case), its type and the question's end."""
    at = 12
    labels = []
    while data[at] != 0:
        length = data[at]
        labels.append(data[at + 1:at + 1 + length].decode("latin-1").lower())
        at += 1 + length
    at += 1
    qtype, _ = struct.unpack(">HH", data[at:at + 4])
    return ".".join(labels), qtype, at + 4


def encode_name(name):
    out = b""
    for label in name.split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(owner, rtype, ttl, rdata):
    return owner + struct.pack(">HHIH", rtype, 1, ttl, len(rdata)) + rdata


def reply(data, flags=0x8180, answers=(), rcode=0):
    _, _, end = parse_question(data)
    header = data[:2] + struct.pack(">HHHHH", flags | rcode, 1, len(answers), 0, 0)
    return header + data[12:end] + b"".join(answers)


def opt_size(data):
    """The UDP payload size of the query's first OPT record, 0 without one."""
    _, _, at = parse_question(data)
    for _ in range(struct.unpack(">H", data[10:12])[0]):
        if data[at] != 0:
            return 0
        rtype, rclass, _, rdlength = struct.unpack(">HHIH", data[at + 1:at + 11])
        if rtype == 41:
            return rclass
        at += 11 + rdlength
    return 0


def answer_for(data, over_tcp):
    """The reply bytes for a query, a list of datagrams for UDP, or None."""
    name, qtype, _ = parse_question(data)
    pointer = b"\xc0\x0c"
    if name.startswith("silent."):
        return None
    if name.startswith("servfail."):
        return [reply(data, rcode=2)]
    if name.startswith("tc.") or name.startswith("tcfail."):
        if not over_tcp:
            return [reply(data, flags=0x8380)]
        if name.startswith("tcfail."):
            return "close"
        return [reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, 7]))])]
    if name.startswith("wrongid."):
        wrong = bytearray(reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, 66]))]))
        wrong[0] ^= 0xFF
        return [bytes(wrong), b"\x00", reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, 8]))])]
    if name.startswith("twice."):
        once = reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, 12]))])
        return [once, once]
    if name.startswith("wrongq."):
        # First for another name under the right ID, then the real one.
        other = bytearray(reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, 66]))]))
        other[13] ^= 0x01
        return [bytes(other), reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, 13]))])]
    if name.startswith("delay"):
        # "delay<ms>n<k>.": 192.0.2.<k>, sent <ms> milliseconds late.
        k = int(name.split(".")[0].split("n")[1])
        return [reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, k]))])]
    if name.startswith("huge."):
        # Longer than a 4096-byte receive buffer, whole over UDP as over TCP;
        # the TTLs say which way it came.
        ttl = 2 if over_tcp else 1
        return [reply(data, answers=[record(pointer, 1, ttl, bytes([198, 51, i // 256, i % 256]))
                                     for i in range(300)])]
    if name.startswith("optsize."):
        # The payload size the query advertised, in the TTL.
        return [reply(data, answers=[record(pointer, 1, opt_size(data), bytes([192, 0, 2, 41]))])]
    if name.startswith("big."):
        return [reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, i])) for i in range(1, 61)])]
    if name.startswith("chain."):
        # A compressed CNAME chain, as public resolvers give for safe-search hosts.
        cname_rdata = b"\x05cdn-1" + pointer
        first = record(pointer, 5, 77, cname_rdata)
        second_owner_offset = len(reply(data)) + len(first) - len(cname_rdata)
        second = record(struct.pack(">H", 0xC000 | second_owner_offset), 1, 42, bytes([192, 0, 2, 9]))
        mx = record(pointer, 15, 50, b"\x00\x0a" + pointer)
        return [reply(data, answers=[first, second, mx], rcode=3)]
    if qtype == 28:
        return [reply(data, answers=[record(pointer, 28, 30, socket.inet_pton(socket.AF_INET6, "2001:db8::1"))])]
    return [reply(data, answers=[record(pointer, 1, 30, bytes([192, 0, 2, 1]))])]


def serve_udp(sock, dead):
    while True:
        data, peer = sock.recvfrom(4096)
        if dead:
            continue
        try:
            datagrams = answer_for(data, False)
        except Exception:
            continue
        delay = late_ms(data)
        if delay > 0:
            threading.Timer(delay / 1000, send_all, args=(sock, datagrams, peer)).start()
        else:
            send_all(sock, datagrams, peer)


def late_ms(data):
    name, _, _ = parse_question(data)
    if not name.startswith("delay"):
        return 0
    return int(name.split(".")[0][5:].split("n")[0])


def send_all(sock, datagrams, peer):
    for datagram in datagrams or []:
        if isinstance(datagram, bytes):
            sock.sendto(datagram, peer)


def serve_tcp_connection(conn, dead):
    with conn:
        conn.settimeout(10)
        while True:
            head = conn.recv(2, socket.MSG_WAITALL)
            if len(head) < 2:
                return
            (length,) = struct.unpack(">H", head)
            data = conn.recv(length, socket.MSG_WAITALL)
            if dead:
                continue
            answers = answer_for(data, True)
            if answers == "close" or answers is None:
                return
            for message in answers:
                conn.sendall(struct.pack(">H", len(message)) + message)


def main():
    dead = "--dead" in sys.argv
    family = socket.AF_INET6 if "--v6" in sys.argv else socket.AF_INET
    host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
    # The system picks the UDP port; TCP on the same one may be taken, and then
    # another pair is tried.
    for _ in range(50):
        udp = socket.socket(family, socket.SOCK_DGRAM)
        udp.bind((host, 0))
        port = udp.getsockname()[1]
        tcp = socket.socket(family, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            tcp.bind((host, port))
            break
        except OSError:
            udp.close()
            tcp.close()
    tcp.listen(64)
    threading.Thread(target=serve_udp, args=(udp, dead), daemon=True).start()
    print(port, flush=True)
    while True:
        conn, _ = tcp.accept()
        threading.Thread(target=serve_tcp_connection, args=(conn, dead), daemon=True).start()


if __name__ == "__main__":
    main()
