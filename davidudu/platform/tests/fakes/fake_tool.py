#!/usr/bin/python3 -S
"""Stand-in for the macOS system tools in tests.

Every tool is a link named after it in a folder `bin/`; the state lives beside
it in `state/`:
  state/state.json   the machine the tools see (services, anchors, accounts, ...)
  state/calls.log    one JSON line per call: tool, args, stdin
  state/faults.json  rules that make chosen calls fail, hang or die by a signal:
      [{"tool": "networksetup", "args": ["-setdnsservers", "Wi-Fi"],  # all must appear, in order
        "skip": 0, "times": 1, "action": "fail" | "hang" | "signal" | "lie",
        "code": 1, "output": "text", "signal": 9}]
     "lie" answers success with "output" and changes nothing.
"""
import fcntl
import json
import os
import signal
import sys
import time

BIN = os.path.dirname(os.path.abspath(sys.argv[0]))
STATE_DIR = os.path.join(os.path.dirname(BIN), "state")
TOOL = os.path.basename(sys.argv[0])
ARGS = sys.argv[1:]


def path(name):
    return os.path.join(STATE_DIR, name)


class Locked:
    """The state file, read and written under one exclusive lock."""

    def __enter__(self):
        self.lock = open(path("lock"), "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        try:
            with open(path("state.json")) as f:
                self.text = f.read()
            self.state = json.loads(self.text)
        except FileNotFoundError:
            self.text = None
            self.state = {}
        self.before = json.dumps(self.state, sort_keys=True)
        return self.state

    def __exit__(self, *exc):
        # Only a call that changed something rewrites the state.
        if exc[0] is None and json.dumps(self.state, sort_keys=True) != self.before:
            tmp = path("state.json.tmp")
            with open(tmp, "w") as f:
                json.dump(self.state, f, indent=1, sort_keys=True)
            os.replace(tmp, path("state.json"))
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()


def read_stdin():
    try:
        return sys.stdin.buffer.read().decode("utf-8", "replace")
    except (OSError, ValueError):
        return ""


def log_call(stdin):
    with open(path("calls.log"), "a") as f:
        f.write(json.dumps({"tool": TOOL, "args": ARGS, "stdin": stdin}) + "\n")


def contains_in_order(args, wanted):
    at = 0
    for arg in args:
        if at < len(wanted) and arg == wanted[at]:
            at += 1
    return at == len(wanted)


def apply_faults():
    """Returns the fault to act on for this call, if any."""
    try:
        with open(path("faults.json")) as f:
            rules = json.load(f)
    except FileNotFoundError:
        return None
    with Locked() as state:
        counts = state.setdefault("_fault_counts", {})
        for index, rule in enumerate(rules):
            if rule.get("tool") != TOOL or not contains_in_order(ARGS, rule.get("args", [])):
                continue
            key = str(index)
            seen = counts.get(key, 0)
            counts[key] = seen + 1
            skip = rule.get("skip", 0)
            times = rule.get("times")
            if seen < skip or (times is not None and seen >= skip + times):
                continue
            return rule
    return None


def act_on(rule):
    action = rule.get("action", "fail")
    output = rule.get("output", "")
    if action == "hang":
        time.sleep(60)  # longer than any time-out under test, short enough that a lost one ends
    if action == "signal":
        sys.stdout.write(output)
        sys.stdout.flush()
        os.kill(os.getpid(), rule.get("signal", signal.SIGKILL))
    sys.stdout.write(output)
    sys.exit(0 if action == "lie" else rule.get("code", 1))


def fail(text, code=1):
    sys.stderr.write(text + "\n")
    sys.exit(code)


# --- network tools -----------------------------------------------------------

def services(state):
    return state.setdefault("services", [])


def find_service(state, name):
    for service in services(state):
        if service["name"] == name:
            return service
    return None


def networksetup(stdin):
    with Locked() as state:
        if ARGS == ["-listallnetworkservices"]:
            print("An asterisk (*) denotes that a network service is disabled.")
            for service in services(state):
                print(("*" if not service.get("enabled", True) else "") + service["name"])
            return 0
        if len(ARGS) == 2 and ARGS[0] == "-getdnsservers":
            service = find_service(state, ARGS[1])
            if service is None:
                print(f"{ARGS[1]} is not a recognized network service.")
                print("** Error: The parameters were not valid.")
                return 4
            if not service.get("dns"):
                print(f"There aren't any DNS Servers set on {ARGS[1]}.")
            for server in service.get("dns", []):
                print(server)
            return 0
        if len(ARGS) >= 3 and ARGS[0] == "-setdnsservers":
            service = find_service(state, ARGS[1])
            if service is None:
                fail(f"{ARGS[1]} is not a recognized network service.\n** Error: The parameters were not valid.", 4)
            service["dns"] = [] if ARGS[2:] == ["empty"] else ARGS[2:]
            return 0
    fail("networksetup: unexpected arguments " + " ".join(ARGS))


def pfctl(stdin):
    with Locked() as state:
        pf = state.setdefault("pf", {"enabled": False, "anchors": {}})
        if ARGS == ["-E"]:
            pf["enabled"] = True
            print("pf enabled")
            return 0
        if len(ARGS) == 4 and ARGS[0] == "-a" and ARGS[2] == "-f":
            with open(ARGS[3]) as f:
                pf["anchors"][ARGS[1]] = f.read()
            return 0
        if ARGS[:1] == ["-a"] and ARGS[2:] == ["-F", "all"]:
            pf["anchors"].pop(ARGS[1], None)
            print("rules cleared")
            return 0
        if ARGS[:1] == ["-a"] and ARGS[2:] == ["-s", "rules"]:
            for line in pf["anchors"].get(ARGS[1], "").splitlines():
                if line and not line.startswith("#") and not line.startswith("table"):
                    print(line)
            return 0
    fail("pfctl: unexpected arguments " + " ".join(ARGS))


def scutil(stdin):
    with Locked() as state:
        print("DNS configuration\n")
        for number, server in enumerate(state.get("scutil_nameservers", [])):
            print(f"resolver #{number + 1}")
            print(f"  nameserver[0] : {server}")
            print("  flags    : Request A records\n")
    return 0


def route(stdin):
    with Locked() as state:
        interface = state.get("default_interface")
        if not interface:
            fail("route: writing to routing socket: not in table")
        print("   route to: default\ndestination: default\n       mask: default")
        print(f"    gateway: 192.0.2.1\n  interface: {interface}\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>")
    return 0


def ipconfig(stdin):
    with Locked() as state:
        if len(ARGS) == 3 and ARGS[0] == "getoption" and ARGS[2] == "domain_name_server":
            value = state.get("dhcp_dns", {}).get(ARGS[1])
            if value is None:
                return 1
            print(value)
            return 0
    fail("ipconfig: unexpected arguments")


def launchctl(stdin):
    # The shield runs in the person's session: start it for real.
    if len(ARGS) >= 4 and ARGS[0] == "asuser" and ARGS[3] == "shield":
        os.execv(ARGS[2], ARGS[2:])
    return 0


def chflags(stdin):
    with Locked() as state:
        flags = state.setdefault("flags", {})
        target = ARGS[-1]
        if not os.path.lexists(target):
            fail(f"chflags: {target}: No such file or directory")
        flags[target] = ARGS[-2]
    return 0


def succeed(stdin):
    return 0


TOOLS = {
    "networksetup": networksetup,
    "pfctl": pfctl,
    "scutil": scutil,
    "route": route,
    "ipconfig": ipconfig,
    "launchctl": launchctl,
    "chflags": chflags,
    "dscacheutil": succeed,
    "killall": succeed,
    "bash": succeed,
}


def main():
    stdin = read_stdin()
    log_call(stdin)
    rule = apply_faults()
    if rule is not None:
        act_on(rule)
    handler = TOOLS.get(TOOL)
    if handler is None:
        extra = os.path.join(os.path.dirname(os.path.realpath(__file__)), "directory_tools.py")
        if os.path.exists(extra):
            sys.path.insert(0, os.path.dirname(extra))
            import directory_tools
            handler = directory_tools.TOOLS.get(TOOL)
            directory_tools.bind(sys.modules[__name__])
    if handler is None:
        fail(f"{TOOL}: no fake for this tool", 127)
    sys.exit(handler(stdin) or 0)


if __name__ == "__main__":
    main()
