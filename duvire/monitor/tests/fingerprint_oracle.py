"""The monitor's text fingerprints computed by CPython's own hash() of bytes,
which is SipHash-1-3 under the zero key when PYTHONHASHSEED is 0.

Each input line is either "A <hex>" (a text: its bytes and then 0xFF) or
"W x<hex>,x<hex>,...|x<hex>,..." (visible lines, then off-screen lines:
each list as its count in 8 little-endian bytes, then every line and 0xFF).
An empty list is written as "-". Prints each hash, as an unsigned 64-bit
number, one a line.
"""
import os
import sys

assert os.environ.get("PYTHONHASHSEED") == "0", "run with PYTHONHASHSEED=0"


def lines_bytes(field):
    lines = [] if field == "-" else [bytes.fromhex(h[1:]) for h in field.split(",")]
    out = len(lines).to_bytes(8, "little")
    for line in lines:
        out += line + b"\xff"
    return out


for raw in sys.stdin:
    kind, _, rest = raw.rstrip("\n").partition(" ")
    if kind == "A":
        data = bytes.fromhex(rest) + b"\xff"
    else:
        visible, _, offscreen = rest.partition("|")
        data = lines_bytes(visible) + lines_bytes(offscreen)
    print(hash(data) % (1 << 64))
