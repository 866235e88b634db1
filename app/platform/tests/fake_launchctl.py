#!/usr/bin/python3 -S
"""A stateful stand-in for launchctl in tests.

It is linked as `bin/launchctl`; beside `bin/` lives `state/`:
  state/services/   one file per loaded service, named by its target with "/"
                    as "%" ("gui%501%com.omba.agent"), holding the job's
                    property list as it was loaded
  state/calls.log   one JSON line per call: its arguments
  state/fault       when present, one word for every call: "hang" (never
                    ends), "fail" (exit 1), or "fail <verb>" (only that verb)

Verbs: print, bootstrap, bootout, load -w. Like the real tool, bootstrap
refuses a job that is already loaded (exit 5) and bootout one that is not
(exit 3); load loads what is not loaded and is quiet either way.
"""
import json
import os
import plistlib
import sys
import time

BIN = os.path.dirname(os.path.abspath(sys.argv[0]))
STATE = os.path.join(os.path.dirname(BIN), "state")
SERVICES = os.path.join(STATE, "services")
ARGS = sys.argv[1:]


def service_file(target):
    return os.path.join(SERVICES, target.replace("/", "%"))


def load(domain, plist_path):
    """Reads the job's file like launchd does; answers its service target."""
    with open(plist_path, "rb") as f:
        job = plistlib.load(f)
    target = f"{domain}/{job['Label']}"
    return target, job


def save(target, job):
    os.makedirs(SERVICES, exist_ok=True)
    with open(service_file(target), "w") as f:
        json.dump({"target": target, "ProgramArguments": job["ProgramArguments"]}, f)


def main():
    os.makedirs(STATE, exist_ok=True)
    with open(os.path.join(STATE, "calls.log"), "a") as f:
        f.write(json.dumps(ARGS) + "\n")
    verb = ARGS[0] if ARGS else ""
    try:
        with open(os.path.join(STATE, "fault")) as f:
            fault = f.read().split()
    except FileNotFoundError:
        fault = []
    if fault and (len(fault) == 1 or fault[1] == verb):
        if fault[0] == "hang":
            while True:
                time.sleep(60)
        print(f"launchctl {verb}: injected failure", file=sys.stderr)
        return 1

    if verb == "print" and len(ARGS) == 2:
        if not os.path.exists(service_file(ARGS[1])):
            print(f"Could not find service \"{ARGS[1]}\" in domain", file=sys.stderr)
            return 113
        print(f"{ARGS[1]} = {{\n\tstate = running\n}}")
        return 0
    if verb == "bootstrap" and len(ARGS) == 3:
        target, job = load(ARGS[1], ARGS[2])
        if os.path.exists(service_file(target)):
            print("Bootstrap failed: 5: Input/output error", file=sys.stderr)
            return 5
        save(target, job)
        return 0
    if verb == "load" and len(ARGS) == 3 and ARGS[1] == "-w":
        target, job = load(f"gui/{os.getuid()}", ARGS[2])
        if not os.path.exists(service_file(target)):
            save(target, job)
        return 0
    if verb == "bootout" and len(ARGS) == 2:
        try:
            os.remove(service_file(ARGS[1]))
        except FileNotFoundError:
            print(f"Boot-out failed: 3: No such process", file=sys.stderr)
            return 3
        return 0
    print(f"Unrecognized subcommand: {' '.join(ARGS)}", file=sys.stderr)
    return 64


sys.exit(main())
