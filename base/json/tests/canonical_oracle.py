"""Independent check of the canonical JSON writers.

Reads lines of "<value>\t<canonical keep>\t<canonical drop>" (the three parts
hex-encoded as UTF-8) and recomputes both canonical forms with Python's json
module. Prints the first mismatch and exits 1, or prints "ok N".
"""
import json
import sys


def drop_null_members(v):
    if isinstance(v, dict):
        return {k: drop_null_members(x) for k, x in v.items() if x is not None}
    if isinstance(v, list):
        return [drop_null_members(x) for x in v]
    return v


def canonical(v):
    return json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


count = 0
for line in open(sys.argv[1], encoding="ascii"):
    value_hex, keep_hex, drop_hex = line.rstrip("\n").split("\t")
    value = json.loads(bytes.fromhex(value_hex).decode("utf-8"))
    keep = bytes.fromhex(keep_hex).decode("utf-8")
    drop = bytes.fromhex(drop_hex).decode("utf-8")
    if canonical(value) != keep:
        print("keep mismatch:\n ours   %r\n python %r" % (keep, canonical(value)))
        sys.exit(1)
    if canonical(drop_null_members(value)) != drop:
        print("drop mismatch:\n ours   %r\n python %r" % (drop, canonical(drop_null_members(value))))
        sys.exit(1)
    count += 1
print("ok %d" % count)
