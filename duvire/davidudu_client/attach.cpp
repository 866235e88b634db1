#include "duvire/davidudu_client/attach.h"

#include <unistd.h>

#include "base/text/white_space.h"
#include "base/thread/thread.h"
#include "duvire/config/governed.h"

namespace omba::davidudu_client {

namespace {

bool blank(const std::string& text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            return false;
    return true;
}

/// The hand-over once the Davidudu answers: the local gate, then the seat.
void on_answer(DaviduduGate& gate, wire::DaviduduClient& client, config::ConfigStore& store) {
    (void)gate.adopt_local();
    if (std::optional<wire::SeatCredential> seat = seat_credential(store.load()))
        (void)client.set_seat(std::move(seat));
}

} // namespace

std::optional<wire::SeatCredential> seat_credential(const config::DuvireConfig& settings) {
    if (!settings.seat || blank(settings.seat->seat_id) || blank(settings.seat->device_token))
        return std::nullopt;
    return wire::SeatCredential{settings.seat->convex_url, settings.seat->seat_id, settings.seat->device_token};
}

wire::AppStatus app_status(AttachHost& host) {
    MonitorSnapshot monitor = host.monitor_status();
    wire::AppStatus status;
    status.app_version = host.app_version();
    status.pid = static_cast<uint32_t>(::getpid());
    status.watching = monitor.running && !monitor.paused;
    status.paused_until_ms = monitor.paused_until_ms;
    status.sighted = monitor.sighted;
    status.judge_ready = monitor.judge_ready;
    status.showing = monitor.showing;
    status.last_judged_ms = monitor.last_judged_ms;
    status.settings_hash = config::governed_from_config(host.settings_store()->load()).hash();
    return status;
}

Attachment::~Attachment() {
    m_stopping = true;
    if (m_heartbeat.joinable())
        m_heartbeat.join();
}

std::shared_ptr<wire::DaviduduClient> Attachment::attached() const {
    std::lock_guard lock(m_mutex);
    return m_client;
}

Result<Attached> Attachment::attach(std::shared_ptr<AttachHost> host, const AttachOptions& options) {
    if (std::shared_ptr<wire::DaviduduClient> client = attached())
        return Attached{wire::endpoint(), client, client->connected()};
    const std::string endpoint = wire::endpoint();
    auto client = std::make_shared<wire::DaviduduClient>(endpoint, host->app_version());
    wire::ClientResult<wire::DaviduduToApp> probe = client->request(wire::request::GateStatus{}, options.probe_timeout);
    const bool answered = probe.ok() && std::holds_alternative<wire::reply::Gate>(probe.value());
    if (!answered && !options.installed())
        return Error("no davidudu at " + endpoint + " (not installed)");
    {
        std::lock_guard lock(m_mutex);
        if (m_client)
            client = m_client;
        else
            m_client = client;
    }
    std::shared_ptr<config::ConfigStore> store = host->settings_store();
    auto gate = std::make_shared<DaviduduGate>(client, store);
    auto settings = std::make_shared<DaviduduSettings>(client, store);
    if (answered) {
        on_answer(*gate, *client, *store);
        settings->sync();
    }
    host->set_authorities(gate, settings);
    std::lock_guard lock(m_mutex);
    if (!m_heartbeat.joinable()) {
        Result<std::thread> spawned = thread::spawn(
            "omba-davidudu-heartbeat", [this, host, gate, settings, answered, every = options.heartbeat_every] {
                heartbeat(host, gate, settings, answered, every);
            });
        if (!spawned.ok())
            die("spawn heartbeat");
        m_heartbeat = std::move(spawned).value();
    }
    return Attached{endpoint, client, answered};
}

void Attachment::heartbeat(std::shared_ptr<AttachHost> host, std::shared_ptr<DaviduduGate> gate,
                           std::shared_ptr<DaviduduSettings> settings, bool adopted, std::chrono::milliseconds every) {
    std::shared_ptr<wire::DaviduduClient> client = attached();
    std::shared_ptr<config::ConfigStore> store = host->settings_store();
    while (!m_stopping) {
        if (!adopted && client->connected()) {
            adopted = true;
            on_answer(*gate, *client, *store);
        }
        settings->sync();
        wire::ClientResult<std::optional<wire::SettingsAnswer>> answer = client->heartbeat(app_status(*host));
        if (answer.ok() && answer.value()) {
            Result<bool> changed = settings->restore(answer.value()->settings, answer.value()->hash);
            if (changed.ok() && changed.value())
                host->rearm();
        }
        // Every error of a pass is left for the next one.
        const auto until = std::chrono::steady_clock::now() + every;
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {
Attachment& process_attachment() {
    // Lives for the process: the heartbeat runs as long as the Duvire does.
    static Attachment* attachment = new Attachment();
    return *attachment;
}
} // namespace

Result<Attached> attach_duvire(std::shared_ptr<AttachHost> host, const AttachOptions& options) {
    return process_attachment().attach(std::move(host), options);
}

std::shared_ptr<wire::DaviduduClient> attached() {
    return process_attachment().attached();
}

} // namespace omba::davidudu_client
