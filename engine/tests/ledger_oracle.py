#!/usr/bin/python3
"""Recomputes the hash chain of an exported ledger (JSON Lines) from the hash
rule alone and prints one line per problem, "index seq Kind", then "entries N".

Hash rule: hex SHA-256 of "{seq} {prev_hash} {canonical payload}"; canonical
JSON sorts object keys, leaves out null members at every depth (null array
elements stay), writes no white space and keeps non-ASCII characters as they
are.
"""
import hashlib
import json
import sys

GENESIS = "0" * 64


def drop_nulls(value):
    if isinstance(value, dict):
        return {k: drop_nulls(v) for k, v in value.items() if v is not None}
    if isinstance(value, list):
        return [drop_nulls(v) for v in value]
    return value


def canonical(value):
    return json.dumps(drop_nulls(value), sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def entry_hash(seq, prev_hash, payload):
    text = "%d %s %s" % (seq, prev_hash, canonical(payload))
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def main(path):
    with open(path, "rb") as f:
        data = f.read().decode("utf-8")
    entries = [json.loads(line) for line in data.split("\n")] if data else []
    out = []
    for i, entry in enumerate(entries):
        seq = entry["seq"]
        expected_seq = 0 if i == 0 else entries[i - 1]["seq"] + 1
        expected_prev = GENESIS if i == 0 else entries[i - 1]["hash"]
        if seq != expected_seq:
            out.append("%d %d SeqOutOfOrder" % (i, seq))
        if entry["prev_hash"] != expected_prev:
            out.append("%d %d PrevHashMismatch" % (i, seq))
        if entry_hash(seq, entry["prev_hash"], entry["payload"]) != entry["hash"]:
            out.append("%d %d HashMismatch" % (i, seq))
    out.append("entries %d" % len(entries))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
