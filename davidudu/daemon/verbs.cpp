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
#include "davidudu/daemon/dev_options.h"
#include "davidudu/daemon/client_verbs.h"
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

int fail(std::string_view text) {
    print(stderr, "omba-davidudu: " + std::string(text) + "\n");
    return 1;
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

/// A verb of this process: its own output streams and the Davidudu's log.
int run_with_io(Status (*verb)(const Args&, VerbIo&), const Args& args) {
    VerbIo io(std::cout, std::cerr);
    io.runner.log = [](std::string_view message) { log(message); };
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
    const Args args = Args::parse(arguments);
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
