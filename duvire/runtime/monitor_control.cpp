// Starting, stopping, pausing and watching the monitor, the household
// reports it hands over, and the connection test of a decider setting.

#include <fmt/format.h>

#include <algorithm>

#include "base/text/white_space.h"
#include "duvire/config/seat_relay.h"
#include "duvire/gate/access_status.h"
#include "duvire/monitor/monitor.h"
#include "duvire/runtime/duvire.h"
#include "inference/decider_client.h"

namespace omba::runtime {

namespace {

constexpr uint64_t kMaxPauseMinutes = 1440;
constexpr int64_t kMinuteMs = 60'000;

// Sets the flag when the thread body ends, however it ends.
struct MarkFinished {
    std::shared_ptr<std::atomic<bool>> flag;
    ~MarkFinished() { flag->store(true); }
};

void end_thread(std::thread& thread) {
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

json::Value client_error(const inference::DecideError& error) {
    json::Object out;
    out.set("code", json::Value(error.reason_id()));
    out.set("error", json::Value(error.display()));
    out.set("ok", json::Value(false));
    return json::Value(std::move(out));
}

json::Value probe(std::variant<std::unique_ptr<inference::DeciderClient>, inference::DecideError> client) {
    if (auto* error = std::get_if<inference::DecideError>(&client))
        return client_error(*error);
    return std::get<std::unique_ptr<inference::DeciderClient>>(client)->probe();
}

} // namespace

Duvire::~Duvire() {
    auto monitor = m_monitor.lock();
    if (!monitor->has_value())
        return;
    (*monitor)->shared->stop.store(true);
    end_thread((*monitor)->thread);
}

Status Duvire::start_monitor(const std::shared_ptr<Duvire>& self, platform::Device device,
                             std::shared_ptr<monitor::EventSink> sink) {
    // 1.-2. Any running loop ends first; a new state.
    self->stop_monitor();
    auto fresh = std::make_shared<monitor::MonitorShared>();
    // 3. The pause carries over: the slot, the new pause, the previous pause.
    {
        auto slot = self->m_shared.lock();
        auto pause = fresh->pause.lock();
        if (!slot.poisoned() && !pause.poisoned()) {
            auto previous = (*slot)->pause.lock();
            *pause = previous.poisoned() ? monitor::PauseState(monitor::NotPaused{}) : *previous;
        }
    }
    // 4. Installed, unless the slot is poisoned.
    {
        auto slot = self->m_shared.lock();
        if (!slot.poisoned())
            *slot = fresh;
    }
    // 5. The thread.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Result<std::thread> thread = thread::spawn(
        "omba-monitor", [host = std::shared_ptr<monitor::MonitorHost>(self), device = std::move(device),
                         sink = std::move(sink), fresh, timing = self->m_options.timing, finished]() mutable {
            MarkFinished mark{finished};
            monitor::run(std::move(host), std::move(device), std::move(sink), fresh, timing);
        });
    if (!thread.ok())
        return thread.error();
    // 6. Kept; a poisoned slot lets the thread run on, detached.
    auto monitor = self->m_monitor.lock();
    if (monitor.poisoned()) {
        thread->detach();
        return ok();
    }
    if (monitor->has_value() && (*monitor)->thread.joinable())
        (*monitor)->thread.detach();
    *monitor = MonitorThread{std::move(*thread), fresh, finished};
    return ok();
}

void Duvire::stop_monitor() {
    {
        auto slot = m_shared.lock();
        if (!slot.poisoned())
            (*slot)->stop.store(true);
    }
    std::optional<MonitorThread> running;
    {
        auto monitor = m_monitor.lock();
        if (monitor.poisoned())
            return;
        running = std::move(*monitor);
        monitor->reset();
    }
    if (!running)
        return;
    // The thread's own state, reachable whatever happened to the slot.
    running->shared->stop.store(true);
    end_thread(running->thread);
}

bool Duvire::monitor_running() {
    auto monitor = m_monitor.lock();
    return !monitor.poisoned() && monitor->has_value() && !(*monitor)->finished->load();
}

void Duvire::write_pause(monitor::PauseState value, std::string_view note) {
    const std::shared_ptr<monitor::MonitorShared> current = shared();
    {
        auto pause = current->pause.lock();
        if (!pause.poisoned())
            *pause = value;
    }
    with_engine(
        [&](DuvireEngine& engine) { (void)engine.note(std::max<int64_t>(m_options.timing.now_ms(), 0), note); });
}

void Duvire::pause(std::optional<uint64_t> minutes) {
    monitor::PauseState value = monitor::PausedIndefinitely{};
    if (minutes) {
        const int64_t now = std::max<int64_t>(m_options.timing.now_ms(), 0);
        value = monitor::PausedUntil{now + static_cast<int64_t>(std::min(*minutes, kMaxPauseMinutes)) * kMinuteMs};
    }
    write_pause(value, "Monitoring paused by the person.");
}

void Duvire::resume() {
    write_pause(monitor::NotPaused{}, "Monitoring resumed.");
}

Status Duvire::require_pause() {
    const config::DuvireConfig settings = config();
    if (settings.seat && settings.seat->paired()) {
        if (settings.cloud_policy && settings.cloud_policy->allow_local_pause)
            return ok();
        return Error("managed: pausing is not allowed by your garden's policy");
    }
    Result<access::GateTicket> ticket = gate()->ticket_for("pause");
    if (!ticket.ok())
        return ticket.error();
    return ok();
}

monitor::MonitorStatus Duvire::status() {
    const std::shared_ptr<monitor::MonitorShared> current = shared();
    monitor::MonitorStatus out;
    {
        auto status = current->status.lock();
        if (!status.poisoned())
            out = *status;
    }
    out.running = monitor_running();
    out.paused = current->paused(std::max<int64_t>(m_options.timing.now_ms(), 0));
    {
        auto pause = current->pause.lock();
        const auto* until = pause.poisoned() ? nullptr : std::get_if<monitor::PausedUntil>(&*pause);
        out.paused_until_ms = until ? std::optional<int64_t>(until->until_ms) : std::nullopt;
    }
    out.judge_ready = monitor::judge_ready(*judge());
    return out;
}

void Duvire::set_preview(bool on) {
    const std::shared_ptr<monitor::MonitorShared> current = shared();
    current->preview_enabled.store(on);
    if (on)
        return;
    auto preview = current->preview.lock();
    if (!preview.poisoned())
        preview->reset();
}

bool Duvire::preview_enabled() const {
    return shared()->preview_enabled.load();
}

std::optional<json::Value> Duvire::preview() const {
    const std::shared_ptr<monitor::MonitorShared> current = shared();
    auto preview = current->preview.lock();
    return preview.poisoned() ? std::nullopt : *preview;
}

json::Value Duvire::access_status() {
    const std::shared_ptr<gate::GateBackend> current = gate();
    const config::DuvireConfig settings = config();
    const access::GateState state = current->state();
    return gate::status_value(settings, state, current->delayed_requested_at(), *m_options.timing.wall);
}

json::Value Duvire::decide_test(std::optional<config::DeciderConfig> given) {
    // 1.-2. Through the household relay, the relayed setting is tested.
    const config::DuvireConfig settings = config();
    if (std::optional<wire::SeatCredential> relay = seat::relay_of(settings))
        return probe(inference::DeciderClient::relayed(
            seat::relayed_decider(settings),
            inference::DeciderRelay{relay->convex_url, relay->seat_id, relay->device_token}, m_options.chain.decider));
    // 3. A blank key stands for the stored one only where the stored one
    // was meant to go: the same provider at the same endpoint.
    config::DeciderConfig setting = given ? *given : settings.decider;
    if (given && text::is_blank(given->api_key) && given->provider == settings.decider.provider &&
        text::trim(given->endpoint) == text::trim(settings.decider.endpoint))
        setting.api_key = settings.decider.api_key;
    // 4. A remote decider.
    if (setting.provider != config::DeciderProvider::Local)
        return probe(inference::DeciderClient::create(setting, m_options.chain.decider));
    // 5. The on-device models, the classifier first.
    const int64_t started = m_options.timing.steady_ms();
    const Status checked = check_on_device(setting.model_id());
    json::Object out;
    if (!checked.ok()) {
        out.set("code", json::Value("local_unavailable"));
        out.set("error", json::Value(checked.error().message));
        out.set("ok", json::Value(false));
    } else {
        out.set("latency_ms", json::Value(std::max<int64_t>(m_options.timing.steady_ms() - started, 0)));
        out.set("ok", json::Value(true));
    }
    return json::Value(std::move(out));
}

void Duvire::report_tamper(std::vector<protect::TamperEvent> events) {
    if (m_options.reporter)
        m_options.reporter->tamper(std::move(events));
}

void Duvire::report_incident(std::string text, uint8_t level, int64_t at_ms) {
    if (m_options.reporter)
        m_options.reporter->incident(std::move(text), level, at_ms);
}

void Duvire::report_timeline(uint64_t engine_id, std::vector<engine::TimelineEntry> entries,
                             std::optional<monitor::TimelineShots> shots) {
    if (m_options.reporter)
        m_options.reporter->timeline(engine_id, std::move(entries), std::move(shots));
}

} // namespace omba::runtime
