#include "davidudu/daemon/watchdog_loop.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/saturating.h"
#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/files.h"
#include "davidudu/common/log.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/daemon/state.h"
#include "davidudu/dns/listeners.h"
#include "davidudu/dns/socket_address.h"

namespace omba::davidudu::daemon {

namespace {

constexpr std::string_view kCoverClosed = "the davidudu's cover was closed; it was put back";
constexpr std::string_view kPlannedStopRanOut = "a planned stop ran out and the Duvire did not come back";
constexpr std::string_view kDidNotStart = "the Duvire did not start in this session";
constexpr int64_t kGoneRelaunchFactor = 4; // behind the shield, relaunches come this many spacings apart

std::string console_text(const std::optional<platform::ConsoleUser>& user) {
    if (!user)
        return "nobody (login window)";
    return fmt::format("{} ({})", user->name, user->uid);
}

bool same_console(const std::optional<platform::ConsoleUser>& a, const std::optional<platform::ConsoleUser>& b) {
    if (!a || !b)
        return !a && !b;
    return a->uid == b->uid && a->name == b->name;
}

} // namespace

int64_t SystemWatchdogClock::wall_ms() {
    return omba::now_ms();
}

int64_t SystemWatchdogClock::monotonic_ms() {
    return since_boot_ms();
}

void SystemWatchdogClock::sleep_ms(int64_t ms) {
    if (ms <= 0)
        return;
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (::nanosleep(&left, &left) != 0)
        if (errno != EINTR) // the thread cannot keep time without its sleep
            throw std::system_error(errno, std::generic_category(), "the watchdog's sleep failed");
}

void SystemWatchdogClock::wait_ms(int64_t ms, io::Bells bells) {
    const int64_t until = monotonic_ms() + ms;
    for (int64_t left = ms; left > 0; left = until - monotonic_ms()) {
        const int timeout = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
        const int woke = io::wait_for_bells(bells, timeout);
        if (woke > 0)
            return;
        if (woke < 0 && errno != EINTR) // the thread cannot keep time without its wait
            throw std::system_error(errno, std::generic_category(), "the watchdog's wait failed");
    }
}

void check_duvire(Watchdog& watchdog, int64_t now, Effects& effects) {
    const WatchdogTimings& timings = watchdog.timings;
    if (watchdog.planned_stop_until_ms) {
        const int64_t end = *watchdog.planned_stop_until_ms;
        if (now < end)
            return;
        watchdog.planned_stop_until_ms.reset();
        watchdog.last_heartbeat_ms = saturating_add(end, -timings.relaunch_after_ms);
        if (!watchdog.gone_reported) {
            watchdog.gone_reported = true;
            effects.emplace_back(
                effect::Tamper{tamper_event(protect::TamperKind::AppStopped, now, kPlannedStopRanOut, false)});
        }
    } else {
        const bool gone = watchdog.last_heartbeat_ms ? now - *watchdog.last_heartbeat_ms >= timings.relaunch_after_ms
                                                     : now - watchdog.session_start_ms >= timings.start_grace_ms;
        if (!gone)
            return;
        if (!watchdog.gone_reported) {
            watchdog.gone_reported = true;
            const std::string detail =
                watchdog.last_heartbeat_ms
                    ? fmt::format("no heartbeat from the Duvire for {} s", (now - *watchdog.last_heartbeat_ms) / 1000)
                    : std::string(kDidNotStart);
            effects.emplace_back(effect::Tamper{tamper_event(protect::TamperKind::AppStopped, now, detail, false)});
        }
    }

    const bool spaced = !watchdog.last_relaunch_ms || now - *watchdog.last_relaunch_ms >= timings.relaunch_spacing_ms;
    if (spaced) {
        if (watchdog.attempts < timings.relaunch_attempts) {
            watchdog.last_relaunch_ms = now;
            ++watchdog.attempts;
            effects.emplace_back(effect::Relaunch{});
        } else {
            watchdog.set_cover(CoverKind::DuvireGone, std::string(kGoneCoverText));
            const int64_t behind_shield = timings.relaunch_spacing_ms * kGoneRelaunchFactor;
            if (!watchdog.last_relaunch_ms || now - *watchdog.last_relaunch_ms >= behind_shield) {
                watchdog.last_relaunch_ms = now;
                ++watchdog.attempts;
                effects.emplace_back(effect::Relaunch{});
            }
        }
    }
    watchdog.cover_effects(effects);
}

WatchdogTicker::WatchdogTicker(WatchdogContext& context) : m_context(context) {
    m_last_duty_ms = m_context.clock->wall_ms();
}

void WatchdogTicker::log(std::string_view line) const {
    if (m_context.log)
        m_context.log(line);
    else
        davidudu::log(line);
}

bool WatchdogTicker::tick(DaviduduState& state) {
    const int64_t now = std::max<int64_t>(0, m_context.clock->wall_ms());
    const int64_t monotonic = m_context.clock->monotonic_ms();
    check_clocks(state, now, monotonic);
    follow_console(state, now);
    Effects effects;
    if (state.watchdog.console_present)
        check_duvire(state.watchdog, now, effects);
    state.run_effects(std::move(effects));
    check_shield(state, now);
    // A wall clock set back would otherwise hold the duties off until it
    // caught up again; the timers are carried along, this covers the rest.
    if (now - m_last_duty_ms >= m_context.periods.duty_ms || now < m_last_duty_ms) {
        run_duties(state, now);
        m_last_duty_ms = now;
    }
    stamp_boot(now);
    return !uninstall_exit(state, now);
}

void WatchdogTicker::check_clocks(DaviduduState& state, int64_t now, int64_t monotonic) {
    Watchdog& watchdog = state.watchdog;
    if (!watchdog.clock_baseline) {
        watchdog.clock_baseline = std::pair{now, monotonic};
        return;
    }
    const auto [previous_wall, previous_monotonic] = *watchdog.clock_baseline;
    const int64_t gap = monotonic - previous_monotonic;
    const int64_t gap_forward = std::max<int64_t>(gap, 0);
    watchdog.clock_baseline = std::pair{now, monotonic};
    const WatchdogPeriods& periods = m_context.periods;
    const int64_t drift = now - (previous_wall + gap_forward);
    // First into the new wall clock's terms, so what follows is measured there.
    if (std::abs(drift) > periods.clock_step_ms)
        carry_timers(state, drift);

    if (gap > periods.wake_gap_ms) {
        if (gap > periods.away_log_ms)
            log(fmt::format("the davidudu was away for {} s (sleep or a long operation): the Duvire gets its usual "
                            "time to check in",
                            gap_forward / 1000));
        if (!watchdog.gone_reported) {
            if (watchdog.last_heartbeat_ms)
                watchdog.last_heartbeat_ms = now;
            else
                watchdog.session_start_ms = now;
            if (watchdog.blind_since_ms)
                watchdog.blind_since_ms = now;
        }
    }

    if (std::abs(drift) > periods.clock_jump_ms)
        state.record_tamper(tamper_event(protect::TamperKind::ClockChanged, now,
                                         fmt::format("the clock moved {} s against the monotonic clock", drift / 1000),
                                         false));

    // Delayed access waits by the monotonic clock, whatever the wall clock does.
    if (std::optional<DelayRequest>& delay = state.gate.delay) {
        delay->elapsed_ms = saturating_add(delay->elapsed_ms, gap_forward);
        const access::AccessSettings& settings = state.gate.settings;
        // Minutes too many to count in milliseconds never run out.
        constexpr uint64_t kCountable = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 60000);
        const bool countable =
            settings.delay_mins <= kCountable && settings.window_mins <= kCountable - settings.delay_mins;
        const bool over =
            countable && delay->elapsed_ms >= static_cast<int64_t>(settings.delay_mins + settings.window_mins) * 60000;
        if (over)
            delay.reset();
        if (over || now - state.gate_saved_ms >= periods.gate_save_ms || now < state.gate_saved_ms)
            state.save_gate(now);
    }
}

// The watchdog's instants are wall-clock times, but what they measure is time
// passed: a wall clock stepped by `drift` carries them along, so a clock set
// ahead does not make a live Duvire look silent and a clock set back does not
// hold off the check of a dead one.
void WatchdogTicker::carry_timers(DaviduduState& state, int64_t drift) {
    Watchdog& watchdog = state.watchdog;
    for (std::optional<int64_t>* instant : {&watchdog.last_heartbeat_ms, &watchdog.last_relaunch_ms,
                                            &watchdog.planned_stop_until_ms, &watchdog.blind_since_ms})
        if (*instant)
            **instant = saturating_add(**instant, drift);
    watchdog.session_start_ms = saturating_add(watchdog.session_start_ms, drift);
    if (state.next_shield_check_ms > 0)
        state.next_shield_check_ms = saturating_add(state.next_shield_check_ms, drift);
    m_last_duty_ms = saturating_add(m_last_duty_ms, drift);
}

void WatchdogTicker::follow_console(DaviduduState& state, int64_t now) {
    std::optional<platform::ConsoleUser> user = state.platform->console_user();
    if (same_console(user, state.console_user))
        return;
    log("console: " + console_text(user));
    Watchdog& watchdog = state.watchdog;
    const bool present = user.has_value();
    const uint32_t uid = present ? user->uid : 0;
    if (present != watchdog.console_present || uid != watchdog.console_uid) {
        watchdog.console_present = present;
        watchdog.console_uid = uid;
        watchdog.session_start_ms = now;
        watchdog.last_heartbeat_ms.reset();
        watchdog.gone_reported = false;
        watchdog.attempts = 0;
        watchdog.last_relaunch_ms.reset();
        watchdog.blind_since_ms.reset();
        watchdog.covers.clear();
        watchdog.shown_cover.reset();
    }
    // The shield belonged to the previous session; the cover reasons raise it
    // again in the new one. Forgetting that it was shown matters when the
    // session goes on under a new name: the reasons stay, and without this
    // they would never ask for the shield again.
    if (std::exchange(state.shield_text, std::nullopt)) {
        (void)state.platform->hide_shield();
        watchdog.shown_cover.reset();
    }
    state.console_user = std::move(user);
}

void WatchdogTicker::check_shield(DaviduduState& state, int64_t now) {
    if (!state.shield_text || !state.console_user)
        return;
    if (now < state.next_shield_check_ms || state.platform->shield_alive(*state.console_user))
        return;
    if (state.shield_shown)
        state.record_tamper(tamper_event(protect::TamperKind::OverlayDefeated, now, kCoverClosed, true));
    state.shield_shown = state.platform->show_shield(*state.console_user, *state.shield_text).ok();
    state.next_shield_check_ms = saturating_add(now, m_context.periods.shield_check_ms);
}

void WatchdogTicker::run_duties(DaviduduState& state, int64_t now) {
    for (protect::TamperEvent& event : state.platform->verify(state.policy, now))
        state.record_tamper(std::move(event));
    const std::vector<std::string> servers = state.platform->network_dns_servers();
    if (servers.empty())
        return;
    if (state.resolver && m_context.follow_network_resolvers)
        swap_upstreams(state, servers);
    Status saved = write_json_file(m_context.paths.state_file("upstreams.json"), servers);
    if (!saved.ok())
        log("could not save upstreams.json: " + saved.error().message);
}

void WatchdogTicker::swap_upstreams(DaviduduState& state, const std::vector<std::string>& servers) {
    std::vector<dns::SocketAddress> network;
    for (const std::string& text : servers)
        if (std::optional<dns::SocketAddress> address = dns::SocketAddress::parse_ip(text, 53))
            network.push_back(*address);
    dns::Upstreams fresh = dns::Upstreams::from_network(network, state.resolver->settings().forward);
    std::shared_ptr<const dns::Upstreams> current = state.resolver->upstreams();
    if (current && current->plain == fresh.plain)
        return;
    log("upstream resolvers: " + dns::bound_list_text(fresh.plain));
    state.resolver->set_upstreams(std::move(fresh));
}

void WatchdogTicker::stamp_boot(int64_t now) {
    BootFile& boot = m_context.boot;
    if (now - boot.alive_ms < m_context.periods.boot_stamp_ms && now >= boot.alive_ms)
        return;
    boot.alive_ms = now;
    (void)write_boot_record(m_context.paths.state_file("boot.json"), boot);
}

bool WatchdogTicker::uninstall_exit(DaviduduState& state, int64_t now) {
    if (!state.uninstall_requested)
        return false;
    state.uninstall_requested = false;
    BootFile& boot = m_context.boot;
    boot.stopping_ms = now;
    (void)write_boot_record(m_context.paths.state_file("boot.json"), boot);
    log("uninstalling");
    Status removed = state.platform->uninstall();
    if (!removed.ok()) {
        log("uninstall failed: " + removed.error().message);
        return false;
    }
    if (m_context.stop)
        m_context.stop->store(true, std::memory_order_release);
    // The socket server and the seat thread sleep until this rings.
    if (m_context.stop_bell)
        m_context.stop_bell->ring();
    return true;
}

bool stop_raised(const std::atomic<bool>* stop, const std::atomic<bool>* signal_stop) {
    return (stop && stop->load(std::memory_order_acquire)) ||
           (signal_stop && signal_stop->load(std::memory_order_acquire));
}

bool wait_tick_or_stop(WatchdogClock& clock, int64_t tick_ms, int64_t poll_ms, const std::atomic<bool>* stop,
                       const std::atomic<bool>* signal_stop, const io::Doorbell* bell) {
    const int64_t started = clock.monotonic_ms();
    for (int64_t waited = 0; waited < tick_ms; waited = clock.monotonic_ms() - started) {
        if (stop_raised(stop, signal_stop))
            return true;
        if (bell != nullptr && bell->valid())
            clock.wait_ms(tick_ms - waited, io::Bells(&bell, 1));
        else
            clock.sleep_ms(std::min(poll_ms, tick_ms - waited));
    }
    return false;
}

BootFile watchdog_loop(WatchdogContext context) {
    WatchdogTicker ticker(context);
    WatchdogClock& clock = *context.clock;
    while (!stop_raised(context.stop, context.signal_stop)) {
        if (wait_tick_or_stop(clock, context.periods.tick_ms, context.periods.stop_poll_ms, context.stop,
                              context.signal_stop, context.stop_bell))
            break;
        SharedState::Lock held = context.shared->lock();
        // A thread that failed holding the lock left the state unusable.
        if (held.poisoned() || !ticker.tick(*held))
            break;
    }
    return std::move(ticker.boot());
}

Result<WatchdogThread> WatchdogThread::start(WatchdogContext context) {
    WatchdogThread started;
    started.m_result = std::make_shared<std::optional<BootFile>>();
    auto body = [result = started.m_result, context = std::move(context)]() mutable {
        *result = watchdog_loop(std::move(context));
    };
    auto escaped = [](const std::string& name, const std::string& what) { davidudu::log(name + " failed: " + what); };
    started.m_thread = OMBA_TRY(thread::spawn("davidudu-watchdog", std::move(body), escaped));
    return started;
}

BootFile WatchdogThread::join() {
    if (m_thread.joinable())
        m_thread.join();
    if (m_result && *m_result)
        return std::move(**m_result);
    return BootFile{};
}

} // namespace omba::davidudu::daemon
