"""Directory-services fakes (dscl, dseditgroup, sysadminctl, security, chmod,
csrutil, defaults, fdesetup) over one table of users, groups, rights and
settings in state.json:

  users:  {name: {"uid": 501, "password": "…", "token": true, "hidden": false}}
  groups: {name: {"full_name": "…", "members": ["alice"]}}
  rights: {right: "rule text"}
  acl:    {"/Applications": ["alice allow add_file,add_subdirectory"]}
  guest, sip: booleans; filevault: the fdesetup answer
  token_on_create: a user created by a token holder gets a token too

Passwords are taken from standard input wherever the real tools accept "-"
(they ask for them). A refused password is echoed back in the error, as a
careless tool might, so tests can see that callers scrub it.
"""
import shlex
import sys

fake = None


def bind(module):
    global fake
    fake = module


def users(state):
    return state.setdefault("users", {})


def groups(state):
    return state.setdefault("groups", {})


def members(state, group):
    return groups(state).get(group, {}).get("members", [])


def authenticates(state, user, password):
    entry = users(state).get(user)
    return entry is not None and entry.get("password") == password


# --- dscl ----------------------------------------------------------------------

def dscl(stdin):
    args = fake.ARGS
    with fake.Locked() as state:
        if args == ["."]:
            for line in stdin.splitlines():
                try:
                    words = shlex.split(line)
                except ValueError:
                    words = None
                if words and len(words) == 3 and words[0] == "-authonly":
                    if not authenticates(state, words[1], words[2]):
                        print("DS Error: -14090 (eDSAuthFailed)\nAuthentication failed")
                elif line.strip():
                    print("DS Error: -14136 (eDSRecordNotFound)")
            return 0
        if len(args) == 4 and args[:2] == [".", "-authonly"]:
            return 0 if authenticates(state, args[2], args[3]) else 1
        if len(args) == 4 and args[:2] == [".", "-read"]:
            kind, _, name = args[2][1:].partition("/")
            if kind == "Users" and name in users(state) and args[3] == "UniqueID":
                print(f"UniqueID: {users(state)[name]['uid']}")
                return 0
            if kind == "Groups" and name in groups(state) and args[3] == "GroupMembership":
                listed = members(state, name)
                if not listed:
                    fake.fail("No such key: GroupMembership", 181)
                print("GroupMembership: " + " ".join(listed))
                return 0
            fake.fail("<dscl_cmd> DS Error: -14136 (eDSRecordNotFound)", 56)
        if len(args) == 5 and args[:2] == [".", "-create"] and args[2].startswith("/Users/"):
            name = args[2][len("/Users/"):]
            if name not in users(state):
                fake.fail("<main> attribute status: eDSRecordNotFound", 40)
            users(state)[name][args[3]] = args[4]
            return 0
        if args == [".", "-list", "/Users"]:
            for name in sorted(users(state)):
                print(name)
            return 0
        if args == [".", "-list", "/Users", "UniqueID"]:
            for name, entry in sorted(users(state).items()):
                print(f"{name:<24}{entry['uid']}")
            return 0
    fake.fail("dscl: unexpected arguments " + " ".join(args))


# --- dseditgroup -----------------------------------------------------------------

def dseditgroup(stdin):
    args = fake.ARGS
    with fake.Locked() as state:
        if len(args) == 5 and args[:4] == ["-o", "checkmember", "-m", args[3]]:
            user, group = args[3], args[4]
            if user in members(state, group):
                print(f"yes {user} is a member of {group}")
            else:
                print(f"no {user} is NOT a member of {group}")
            return 0
        if len(args) == 5 and args[:3] == ["-o", "create", "-r"]:
            if args[4] in groups(state):
                fake.fail(f"Group {args[4]} already exists", 64)
            groups(state)[args[4]] = {"full_name": args[3], "members": []}
            return 0
        if len(args) == 7 and args[:2] == ["-o", "edit"] and args[2] in ("-a", "-d") and args[4:6] == ["-t", "user"]:
            user, group = args[3], args[6]
            if group not in groups(state):
                fake.fail(f"Group not found: {group}", 64)
            listed = groups(state)[group].setdefault("members", [])
            if args[2] == "-a" and user not in listed:
                listed.append(user)
            if args[2] == "-d" and user in listed:
                listed.remove(user)
            return 0
        if len(args) == 3 and args[:2] == ["-o", "delete"]:
            if groups(state).pop(args[2], None) is None:
                fake.fail(f"Group not found: {args[2]}", 64)
            return 0
    fake.fail("dseditgroup: unexpected arguments " + " ".join(args))


# --- sysadminctl -----------------------------------------------------------------

def option(args, name):
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else None


def prompted(args, stdin):
    """The values of the options given as "-": read from standard input in argument order."""
    lines = stdin.split("\n")
    values = {}
    for index, arg in enumerate(args[:-1]):
        if arg in ("-password", "-adminPassword", "-newPassword") and args[index + 1] == "-":
            values[arg] = lines.pop(0) if lines else ""
        elif arg in ("-password", "-adminPassword", "-newPassword"):
            values[arg] = args[index + 1]
    return values


def require_admin(state, admin, password, need_token=False):
    if admin not in members(state, "admin") or not authenticates(state, admin, password):
        fake.fail(f"sysadminctl: authentication failed for {admin} with password '{password}'", 1)
    if need_token and not users(state)[admin].get("token"):
        fake.fail(f"sysadminctl: {admin} has no secure token", 1)


def sysadminctl(stdin):
    args = fake.ARGS
    values = prompted(args, stdin)
    with fake.Locked() as state:
        if len(args) == 2 and args[0] == "-secureTokenStatus":
            entry = users(state).get(args[1])
            word = "ENABLED" if entry and entry.get("token") else "DISABLED"
            sys.stderr.write(f"2026-01-01 00:00:00.000 sysadminctl[1:1] Secure token is {word} for user {args[1]}\n")
            return 0
        if args[:1] == ["-guestAccount"] and len(args) == 2:
            if args[1] == "status":
                sys.stderr.write("Guest account " + ("enabled." if state.get("guest") else "disabled.") + "\n")
                return 0
            state["guest"] = args[1] == "on"
            return 0
        admin = option(args, "-adminUser")
        if args[:1] == ["-addUser"]:
            name = args[1]
            require_admin(state, admin, values.get("-adminPassword"))
            if name in users(state):
                fake.fail(f"sysadminctl: user {name} already exists", 1)
            holder = users(state)[admin].get("token", False)
            users(state)[name] = {"uid": int(option(args, "-UID")), "password": values.get("-password"),
                                  "token": bool(holder and state.get("token_on_create")),
                                  "full_name": option(args, "-fullName")}
            if "-admin" in args:
                groups(state).setdefault("admin", {"members": []})["members"].append(name)
            return 0
        if args[:1] == ["-deleteUser"]:
            name = args[1]
            require_admin(state, admin, values.get("-adminPassword"))
            if users(state).pop(name, None) is None:
                fake.fail(f"sysadminctl: no user {name}", 1)
            for group in groups(state).values():
                if name in group.get("members", []):
                    group["members"].remove(name)
            return 0
        if args[:1] in (["-secureTokenOn"], ["-secureTokenOff"]):
            name = args[1]
            require_admin(state, admin, values.get("-adminPassword"), need_token=True)
            if not authenticates(state, name, values.get("-password")):
                fake.fail(f"sysadminctl: wrong password '{values.get('-password')}' for {name}", 1)
            users(state)[name]["token"] = args[0] == "-secureTokenOn"
            return 0
        if args[:1] == ["-resetPasswordFor"]:
            name = args[1]
            require_admin(state, admin, values.get("-adminPassword"))
            users(state)[name]["password"] = values.get("-newPassword")
            return 0
    fake.fail("sysadminctl: unexpected arguments " + " ".join(args))


# --- the rest ------------------------------------------------------------------------

DEFAULT_RULE = "<dict><key>class</key><string>rule</string><key>rule</key><string>admin</string></dict>"


def security(stdin):
    args = fake.ARGS
    with fake.Locked() as state:
        rights = state.setdefault("rights", {})
        if len(args) == 3 and args[:2] == ["authorizationdb", "read"]:
            print(rights.get(args[2], DEFAULT_RULE))
            sys.stderr.write("YES (0)\n")
            return 0
        if len(args) == 3 and args[:2] == ["authorizationdb", "write"]:
            if not stdin.strip():
                fake.fail("NO (-60005)", 1)
            rights[args[2]] = stdin.rstrip()
            sys.stderr.write("YES (0)\n")
            return 0
    fake.fail("security: unexpected arguments " + " ".join(args))


def chmod(stdin):
    args = fake.ARGS
    with fake.Locked() as state:
        if len(args) == 3 and args[0] in ("+a", "-a"):
            entries = state.setdefault("acl", {}).setdefault(args[2], [])
            if args[0] == "+a":
                entries.append(args[1])
            elif args[1] in entries:
                entries.remove(args[1])
            else:
                fake.fail("chmod: No ACL entry matches", 1)
            return 0
    fake.fail("chmod: unexpected arguments " + " ".join(args))


def csrutil(stdin):
    with fake.Locked() as state:
        word = "enabled" if state.get("sip", True) else "disabled"
        print(f"System Integrity Protection status: {word}.")
    return 0


def defaults(stdin):
    args = fake.ARGS
    with fake.Locked() as state:
        if args == ["read", "/Library/Preferences/com.apple.loginwindow", "GuestEnabled"]:
            print("1" if state.get("guest") else "0")
            return 0
    fake.fail("defaults: unexpected arguments " + " ".join(args))


def fdesetup(stdin):
    with fake.Locked() as state:
        print(state.get("filevault", "FileVault is Off."))
    return 0


TOOLS = {
    "dscl": dscl,
    "dseditgroup": dseditgroup,
    "sysadminctl": sysadminctl,
    "security": security,
    "chmod": chmod,
    "csrutil": csrutil,
    "defaults": defaults,
    "fdesetup": fdesetup,
}
