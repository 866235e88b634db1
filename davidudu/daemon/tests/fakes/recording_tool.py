#!/usr/bin/python3 -S
"""Stand-in for the system tools the installer runs.

Each tool is a link named after it in a folder `bin/`. Every call appends one
JSON line, [tool, arg, ...], to `calls.log` beside that folder; `faults.json`
there makes chosen calls fail:
  [{"tool": "launchctl", "args": ["bootstrap", "system"], "code": 5, "output": "text"}]
where "args" must be the first arguments of the call.
"""
import json
import os
import sys

HOME = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))
TOOL = os.path.basename(sys.argv[0])
ARGS = sys.argv[1:]

with open(os.path.join(HOME, "calls.log"), "a") as log:
    log.write(json.dumps([TOOL] + ARGS) + "\n")
try:
    with open(os.path.join(HOME, "faults.json")) as f:
        rules = json.load(f)
except FileNotFoundError:
    rules = []
for rule in rules:
    if rule["tool"] == TOOL and ARGS[: len(rule["args"])] == rule["args"]:
        sys.stderr.write(rule.get("output", ""))
        sys.exit(rule.get("code", 1))
