#include "davidudu/daemon/dev_options.h"

#include <charconv>
#include <utility>

#include "davidudu/dns/socket_address.h"

namespace omba::davidudu::daemon {

namespace {

constexpr std::string_view kTimingsExample = "such as start_grace_ms=500,tick_ms=100";

// Every timing by its field name; all are milliseconds but the attempt count.
int64_t* timing_field(RunConfig& config, std::string_view name) {
    WatchdogPeriods& p = config.watchdog_periods;
    const std::pair<std::string_view, int64_t*> fields[] = {
        {"relaunch_after_ms", &config.relaunch_after_ms},
        {"relaunch_spacing_ms", &config.relaunch_spacing_ms},
        {"start_grace_ms", &config.start_grace_ms},
        {"tick_ms", &p.tick_ms},
        {"stop_poll_ms", &p.stop_poll_ms},
        {"wake_gap_ms", &p.wake_gap_ms},
        {"away_log_ms", &p.away_log_ms},
        {"clock_jump_ms", &p.clock_jump_ms},
        {"clock_step_ms", &p.clock_step_ms},
        {"shield_check_ms", &p.shield_check_ms},
        {"duty_ms", &p.duty_ms},
        {"boot_stamp_ms", &p.boot_stamp_ms},
        {"gate_save_ms", &p.gate_save_ms},
    };
    for (const auto& [field, at] : fields)
        if (field == name)
            return at;
    return nullptr;
}

} // namespace

Status set_watchdog_timings(RunConfig& config, std::string_view list) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const size_t equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        const std::string_view text = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0)
            return Error("bad --timings entry `" + std::string(item) + "` (" + std::string(kTimingsExample) + ")");
        if (name == "relaunch_attempts") {
            if (value > UINT32_MAX)
                return Error("bad --timings entry `" + std::string(item) + "` (too many attempts)");
            config.relaunch_attempts = static_cast<uint32_t>(value);
        } else if (int64_t* field = timing_field(config, name)) {
            *field = value;
        } else {
            return Error("unknown --timings name `" + std::string(name) + "` (" + std::string(kTimingsExample) + ")");
        }
    }
    return ok();
}

Status read_dev_options(const Args& args, RunConfig& config) {
    const bool dev = config.paths.dev;
    if (std::optional<std::string> upstream = args.option("--upstream")) {
        if (!dev)
            return Error("--upstream is for dev runs; the installed davidudu forwards to the network's resolvers");
        config.dev_upstream = dns::SocketAddress::parse(*upstream);
        if (!config.dev_upstream)
            return Error("bad --upstream " + *upstream + " (an address with its port, such as 127.0.0.1:5300)");
    }
    for (std::string_view name : {"--tools", "--console", "--timings"})
        if (!dev && args.option(name))
            return Error(std::string(name) + " is for dev runs; the installed davidudu uses the machine's own");
    if (std::optional<std::string> tools = args.option("--tools"))
        config.dev_tools = *tools;
    if (std::optional<std::string> console = args.option("--console"))
        config.dev_console = *console;
    if (std::optional<std::string> timings = args.option("--timings"))
        OMBA_TRY(set_watchdog_timings(config, *timings));
    return ok();
}

} // namespace omba::davidudu::daemon
