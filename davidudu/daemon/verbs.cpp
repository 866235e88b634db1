#include "davidudu/daemon/verbs.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <optional>
#include <unistd.h>

#include "base/result.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/log.h"
#include "davidudu/common/plist.h"
#include "davidudu/daemon/args.h"
#include "davidudu/daemon/client_verbs.h"
#include "davidudu/daemon/dev_options.h"
#include "davidudu/daemon/install.h"
#include "davidudu/daemon/run.h"
#include "davidudu/daemon/selftest.h"
#include "davidudu/daemon/shield.h"
#include "davidudu/daemon/verb_io.h"
#include "davidudu/lockdown/command.h"

namespace omba::davidudu::daemon {

namespace {

void print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

int fail(std::string_view text, int code = 1) {
    print(stderr, "omba-davidudu: " + std::string(text) + "\n");
    return code;
}

constexpr std::string_view kUsage =
    "usage: omba-davidudu [VERB] [OPTIONS]\n"
    "The Omba Davidudu: the root daemon and its own command-line tool.\n"
    "  run              run the daemon (as root: launchd starts it); --dev --root DIR for a try-out\n"
    "  status           ask the running davidudu for its status (the verb when none is given)\n"
    "  selftest         check the installation, one line per check\n"
    "  install          write and load the launchd jobs (the installer runs it)\n"
    "  prepare-upgrade  open a planned-restart window and unlock the installed files\n"
    "  uninstall        hand an uninstall ticket to the running davidudu\n"
    "  lockdown         Lockdown plans\n"
    "  print-plist      print a launchd job plist\n"
    "  shield           show the full-screen shield (the davidudu starts it)\n"
    "  version          print the version\n"
    "`omba-davidudu VERB --help` tells more of each; none of them starts anything then.\n";

struct VerbUsage {
    std::string_view verb;
    std::string_view usage;
};

constexpr VerbUsage kVerbUsages[] = {
    {"run",
     "usage: omba-davidudu run [--dns-port N] [--no-dns] [--no-seat]\n"
     "       omba-davidudu run --dev --root DIR [--dns-port N] [--no-dns] [--no-seat]\n"
     "                         [--upstream ADDRESS:PORT] [--tools DIR] [--console FILE] [--timings NAME=MS,...]\n"
     "Runs the davidudu: as root under launchd, or with --dev as yourself under DIR with no privileged\n"
     "actions. Any other option is refused.\n"},
    {"status", "usage: omba-davidudu status [--root DIR]\n"
               "Asks the running davidudu for its status and prints it as JSON.\n"},
    {"selftest", "usage: omba-davidudu selftest [--root DIR]\n"
                 "Checks the installation and prints one line per check.\n"},
    {"install", "usage: omba-davidudu install [--root DIR] [--dry-run]\n"
                "Writes the launchd jobs and loads them (the installer runs it as root); --dry-run lists the\n"
                "commands instead of running them.\n"},
    {"prepare-upgrade", "usage: omba-davidudu prepare-upgrade [--root DIR] [--dry-run]\n"
                        "Announces an upgrade (the installer runs it as root): opens a planned-restart window and\n"
                        "unlocks the installed files.\n"},
    {"uninstall", "usage: omba-davidudu uninstall --ticket FILE|JSON [--root DIR]\n"
                  "Hands an uninstall ticket from the access gate in Omba Duvire to the running davidudu.\n"},
    {"lockdown", "usage: omba-davidudu lockdown [plan|apply|rotate|break-glass|audit] [--dry-run] [--root DIR]\n"
                 "                              [--user NAME] [--facts FILE]\n"
                 "Shows or runs a Lockdown plan; \"plan\" (the default) and --dry-run change nothing.\n"},
    {"print-plist", "usage: omba-davidudu print-plist daemon|agent\n"
                    "Prints a launchd job plist as install writes it.\n"},
    {"shield", "usage: omba-davidudu shield [--text TEXT] [--pidfile FILE]\n"
               "Shows the full-screen shield until it ends (the davidudu starts it in the person's session).\n"},
    {"version", "usage: omba-davidudu version\n"
                "Prints the version.\n"},
};

std::optional<std::string_view> usage_of(std::string_view verb) {
    for (const VerbUsage& entry : kVerbUsages)
        if (entry.verb == verb)
            return entry.usage;
    return std::nullopt;
}

// "run" starts a root daemon: an argument it does not know is more likely a
// typo than something to ignore.
std::optional<std::string> unknown_to_run(const Args& args) {
    for (const std::string& flag : args.flags)
        if (flag != "--dev" && flag != "--no-dns" && flag != "--no-seat")
            return flag;
    for (const auto& [name, value] : args.options)
        if (name != "--root" && name != "--dns-port" && name != "--session" && !is_dev_option(name))
            return name;
    if (!args.words.empty())
        return args.words.front();
    return std::nullopt;
}

// Decimal 0 to 65535 with an optional leading "+", nothing else.
std::optional<uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

int run(const Args& args) {
    if (std::optional<std::string> unknown = unknown_to_run(args))
        return fail("run does not take `" + *unknown + "`; see `omba-davidudu run --help`", 2);
    const bool dev = args.has_flag("--dev");
    const std::string root = args.root();
    if (dev && addresses_real_system(root))
        return fail("--dev needs --root DIR (a dev run never touches the real system)");
    if (!dev && ::geteuid() != 0)
        return fail("the davidudu runs as root (launchd starts it); for a try-out use `run --dev --root /tmp/og`");
    RunConfig config = RunConfig::make(Paths::make(root, dev));
    if (std::optional<std::string> port_text = args.option("--dns-port")) {
        std::optional<uint16_t> port = parse_port(*port_text);
        if (!port)
            return fail("bad --dns-port " + *port_text);
        config.listen = {"127.0.0.1:" + std::to_string(*port), "[::1]:" + std::to_string(*port)};
    }
    if (Status dev_only = read_dev_options(args, config); !dev_only.ok())
        return fail(dev_only.error().message);
    if (args.has_flag("--no-dns"))
        config.listen.clear();
    if (args.has_flag("--no-seat"))
        config.seat = false;
    install_signal_handlers();
    std::atomic<bool> stop{false};
    Status ran = run_daemon(config, stop);
    if (!ran.ok())
        return fail(ran.error().message);
    return 0;
}

int print_plist(const Args& args) {
    const Paths paths = Paths::make("/", false);
    const std::string_view which = args.words.empty() ? std::string_view() : std::string_view(args.words.front());
    if (which == "daemon")
        print(stdout, daemon_plist(paths.davidudu_exe, paths.log_dir));
    else if (which == "agent")
        print(stdout, agent_plist(paths.duvire_exe));
    else
        return fail("print-plist daemon|agent");
    return 0;
}

int lockdown(const Args& args) {
    lockdown::LockdownArgs options;
    if (!args.words.empty())
        options.step = args.words.front();
    options.dry_run = args.has_flag("--dry-run");
    options.root = args.root();
    options.user = args.option("--user");
    if (std::optional<std::string> facts = args.option("--facts"))
        options.facts = *facts;
    lockdown::LockdownIo io(std::cout, std::cerr);
    Status done = lockdown::lockdown_command(options, io);
    if (!done.ok())
        return fail(done.error().message);
    return 0;
}

/// A verb of this process: its own output streams, and its log lines (a dry
/// run's "dry-run: {}" among them) on standard error, since standard output
/// carries what the verb prints.
int run_with_io(Status (*verb)(const Args&, VerbIo&), const Args& args) {
    VerbIo io(std::cout, std::cerr);
    io.runner.log = [](std::string_view message) { print(stderr, log_line(message) + "\n"); };
    Status done = verb(args, io);
    std::cout.flush();
    if (!done.ok())
        return fail(done.error().message);
    return 0;
}

int selftest_verb(const Args& args) {
    VerbIo io(std::cout, std::cerr);
    const int failures = selftest(args, io);
    std::cout.flush();
    return failures > 0 ? 1 : 0;
}

} // namespace

int run_verb(std::string_view verb, const std::vector<std::string>& arguments) {
    if (verb == "--help" || verb == "-h") {
        print(stdout, kUsage);
        return 0;
    }
    const Args args = Args::parse(arguments, verb == "run");
    if (args.asks_for_help()) {
        if (std::optional<std::string_view> usage = usage_of(verb == "--version" ? "version" : verb)) {
            print(stdout, *usage);
            return 0;
        }
    }
    if (verb == "run")
        return run(args);
    if (verb == "version" || verb == "--version") {
        print(stdout, "omba-davidudu " + std::string(kVersion) + "\n");
        return 0;
    }
    if (verb == "print-plist")
        return print_plist(args);
    if (verb == "lockdown")
        return lockdown(args);
    if (verb == "shield")
        return shield::run_shield_verb(args);
    if (verb == "status")
        return run_with_io(status, args);
    if (verb == "install")
        return run_with_io(install, args);
    if (verb == "prepare-upgrade")
        return run_with_io(prepare_upgrade, args);
    if (verb == "uninstall")
        return run_with_io(uninstall, args);
    if (verb == "selftest")
        return selftest_verb(args);
    return fail("unknown command " + std::string(verb) + "; see `omba-davidudu help` in docs/DAVIDUDU.md");
}

} // namespace omba::davidudu::daemon
