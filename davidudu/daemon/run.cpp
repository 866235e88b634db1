#include "davidudu/daemon/run.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>

#include "base/time/clock.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/log.h"
#include "davidudu/daemon/daemon_handler.h"
#include "davidudu/daemon/lockdown_requests.h"
#include "davidudu/daemon/seat_loop.h"
#include "davidudu/daemon/server.h"
#include "davidudu/daemon/state.h"
#include "davidudu/daemon/watchdog_loop.h"
#include "davidudu/dns/service.h"
#include "davidudu/platform/mac_platform.h"

namespace omba::davidudu::daemon {

std::atomic<bool> g_signal_stop{false};

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// Made once, before the handlers go in, and never freed.
std::atomic<const io::Doorbell*> g_stop_bell{nullptr};

extern "C" void on_stop_signal(int) {
    g_signal_stop.store(true, std::memory_order_release);
    // Wakes the threads from their waits.
    if (const io::Doorbell* bell = g_stop_bell.load(std::memory_order_acquire))
        bell->ring();
}

// The flag first: a thread the bell wakes reads it.
void raise_stop(std::atomic<bool>& stop, const io::Doorbell& bell) {
    stop.store(true, std::memory_order_release);
    bell.ring();
}

std::string run_description(const Paths& paths) {
    if (paths.dev)
        return "dev run under " + paths.root + ", no privileged actions";
    return "root LaunchDaemon";
}

// A dev run records every change instead of making it, unless it was given
// stand-ins for the system tools to run.
std::unique_ptr<platform::Platform> make_platform(const RunConfig& config) {
    const Paths& paths = config.paths;
    runner::RunnerOptions options;
    options.log = [](std::string_view line) { log(line); };
    if (config.dev_tools)
        options.tools = runner::ToolPaths::in_folder(*config.dev_tools);
    runner::Runner runner =
        paths.dev && !config.dev_tools ? runner::Runner::dry_run(options) : runner::Runner::real(options);
    auto os = std::make_shared<platform::SystemOs>(config.dev_console.value_or("/dev/console"));
    return std::make_unique<platform::MacPlatform>(paths, std::move(runner), std::move(os));
}

// The household seat's thread; plain http to this machine only in a dev run.
std::optional<SeatThread> start_seat(const RunConfig& config, std::shared_ptr<SharedState> shared,
                                     const std::atomic<bool>& stop) {
    SeatContext context;
    context.shared = std::move(shared);
    context.stop = &stop;
    context.signal_stop = &g_signal_stop;
    context.stop_bell = &stop_bell();
    context.transport =
        std::make_shared<seat::HttpSeatTransport>(seat::ConvexOptions{.allow_loopback_http = config.paths.dev});
    context.periods.interval_ms = config.seat_interval_ms;
    Result<SeatThread> started = SeatThread::start(std::move(context));
    if (!started.ok()) {
        log(started.error().message);
        return std::nullopt;
    }
    return std::move(started).value();
}

} // namespace

RunConfig RunConfig::make(Paths paths) {
    RunConfig config;
    config.paths = std::move(paths);
    return config;
}

const io::Doorbell& stop_bell() {
    if (const io::Doorbell* made = g_stop_bell.load(std::memory_order_acquire))
        return *made;
    auto* fresh = new io::Doorbell();
    const io::Doorbell* expected = nullptr;
    if (g_stop_bell.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        return *fresh;
    delete fresh; // another thread made it first
    return *expected;
}

void install_signal_handlers() {
    (void)stop_bell();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

Status run_daemon(const RunConfig& config, std::atomic<bool>& stop) {
    const Paths& paths = config.paths;
    const io::Doorbell& bell = stop_bell();
    // Left rung by an earlier run in this process. A signal that came before
    // this has raised its flag, which every thread reads before it waits.
    bell.clear();
    Status dirs = paths.ensure_dirs();
    if (!dirs.ok())
        return Error(path_text(paths.state_dir) + ": " + dirs.error().message);
    // A root daemon writes only into a folder no one else can change.
    if (!paths.dev)
        OMBA_TRY(check_state_dir_private(paths.state_dir));

    // launchd sends standard output there; it is rotated only while it does.
    set_log_file(paths.log_dir / "davidudu.log");
    const int64_t now = now_ms();
    log("starting " + std::string(kVersion) + " (pid " + std::to_string(::getpid()) + ", " + run_description(paths) +
        ")");

    std::unique_ptr<platform::Platform> platform = make_platform(config);
    BootFacts facts;
    facts.now_ms = now;
    facts.safe_mode = platform->safe_boot();
    facts.previous = read_boot_record(paths.state_file("boot.json"));
    facts.planned = read_planned_restart(paths.state_dir, now);
    facts.boot_start_ms = now - since_boot_ms();
    BootOutcome boot = classify_boot(facts);
    Status written = write_boot_record(paths.state_file("boot.json"), boot.record);
    if (!written.ok())
        log("boot record: " + written.error().message);
    if (facts.planned.active) {
        log("a planned restart (the installer announced it)");
        std::error_code ignored;
        std::filesystem::remove(paths.state_file("planned-restart.json"), ignored);
    }

    auto shared = std::make_shared<SharedState>(DaviduduState::load(paths, std::move(platform), config.timings(), now));
    for (protect::TamperEvent& event : boot.events)
        shared->lock()->record_tamper(std::move(event));
    lockdown_boot_tasks(*shared->lock(), now);

    // DNS: the resolver and its listeners, then the filter and the report.
    std::optional<dns::DnsService> dns_service;
    if (!config.listen.empty()) {
        dns::DnsSetup setup;
        for (const std::string& text : config.listen)
            if (std::optional<dns::SocketAddress> address = dns::SocketAddress::parse(text))
                setup.listen.push_back(*address);
        setup.state_dir = paths.state_dir;
        if (config.dev_upstream) {
            setup.settings.forward.fallback_plain = {*config.dev_upstream};
            setup.settings.forward.fallback_doh.clear();
        } else {
            for (const std::string& text : shared->lock()->platform->network_dns_servers())
                if (std::optional<dns::SocketAddress> address = dns::SocketAddress::parse_ip(text, 53))
                    setup.network_resolvers.push_back(*address);
        }
        setup.log = [](const std::string& line) { log(line); };
        dns_service = dns::start_dns(setup);
    }
    if (dns_service) {
        SharedState::Lock held = shared->lock();
        held->resolver = dns_service->resolver;
        held->resolver_listening = dns_service->listening;
    }
    shared->lock()->refresh();

    WatchdogContext watchdog_context;
    watchdog_context.shared = shared;
    watchdog_context.stop = &stop;
    watchdog_context.signal_stop = &g_signal_stop;
    watchdog_context.stop_bell = &bell;
    watchdog_context.paths = paths;
    watchdog_context.boot = boot.record;
    watchdog_context.periods = config.watchdog_periods;
    // A dev run told where to forward forwards nowhere else.
    watchdog_context.follow_network_resolvers = !config.dev_upstream;
    Result<WatchdogThread> watchdog = WatchdogThread::start(std::move(watchdog_context));
    if (!watchdog.ok()) {
        // The daemon cannot guard anything without its watchdog: stop in order.
        log(watchdog.error().message);
        raise_stop(stop, bell);
    }

    std::optional<SeatThread> seat_thread;
    if (config.seat)
        seat_thread = start_seat(config, shared, stop);

    // Serving, until one of the two flags is raised.
    const peer::UnsignedCodeSigning signing;
    const Status served = serve_socket(
        paths, signing,
        [shared](wire::UnixSocket socket, const std::string& peer) {
            serve_daemon_connection(std::move(socket), peer, shared);
        },
        stop, g_signal_stop, &bell);

    raise_stop(stop, bell);
    BootFile record = watchdog.ok() ? watchdog->join() : BootFile{};
    if (seat_thread)
        seat_thread->join();
    if (dns_service) {
        dns_service->stop();
        // A thread that failed holding the lock leaves nothing worth reading.
        SharedState::Lock held = shared->lock();
        if (!held.poisoned())
            log(dns_service->counters_line());
    }
    const int64_t stopped = now_ms();
    if (!record.stopping_ms)
        record.stopping_ms = stopped;
    record.alive_ms = stopped;
    (void)write_boot_record(paths.state_file("boot.json"), record);
    log("stopped");
    return served;
}

} // namespace omba::davidudu::daemon
