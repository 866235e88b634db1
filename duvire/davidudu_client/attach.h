#pragma once

// The start-up attach: one client for the process, the Davidudu installed as
// the Duvire's gate and settings authority, the one-time hand-over of the
// local gate and the seat, and the heartbeat every 2 s.
//
// The Duvire object plugs in through `AttachHost`: what the attach reads of it
// and what it calls back.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "duvire/config/config_store.h"
#include "duvire/davidudu_client/davidudu_gate.h"
#include "duvire/davidudu_client/davidudu_settings.h"
#include "duvire/gate/gate_backend.h"
#include "duvire/gate/settings_authority.h"
#include "wire/client.h"

namespace omba::davidudu_client {

/// What the heartbeat reads of the monitor's status.
struct MonitorSnapshot {
    bool running = false;
    bool paused = false;
    std::optional<int64_t> paused_until_ms;
    bool sighted = false;
    bool judge_ready = false;
    std::optional<protect::Intervention> showing;
    std::optional<int64_t> last_judged_ms;
};

/// The Duvire as the attach sees it. Called from the start-up thread and the
/// heartbeat thread.
class AttachHost {
public:
    virtual ~AttachHost() = default;
    virtual std::string app_version() = 0;
    virtual std::shared_ptr<config::ConfigStore> settings_store() = 0;
    virtual MonitorSnapshot monitor_status() = 0;
    /// Installs the gate and settings authority for all later gate and settings actions.
    virtual void set_authorities(std::shared_ptr<gate::GateBackend> gate,
                                 std::shared_ptr<gate::SettingsAuthority> settings) = 0;
    /// Rebuilds the judging from the current settings; its outcome is ignored.
    virtual void rearm() = 0;
};

struct Attached {
    std::string endpoint;
    std::shared_ptr<wire::DaviduduClient> client;
    /// The Davidudu answered the start-up probe (on a repeated attach: the
    /// link is up now).
    bool answered = false;
};

struct AttachOptions {
    /// Whether the Davidudu is installed (`wire::installed` by default).
    std::function<bool()> installed = wire::installed;
    std::chrono::milliseconds probe_timeout{3000};
    std::chrono::milliseconds heartbeat_every{2000};
};

/// The status sent with each heartbeat.
wire::AppStatus app_status(AttachHost& host);

/// The seat credential of a paired seat, as stored; none otherwise.
std::optional<wire::SeatCredential> seat_credential(const config::DuvireConfig& settings);

/// The client and heartbeat slots, each set at most once. The process has
/// one (`attach_duvire`, `attached`); tests make their own.
class Attachment {
public:
    Attachment() = default;
    /// Stops and joins the heartbeat.
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    /// Fails with "no davidudu at {} (not installed)" when the probe got no
    /// answer and the Davidudu is not installed.
    [[nodiscard]] Result<Attached> attach(std::shared_ptr<AttachHost> host, const AttachOptions& options = {});
    std::shared_ptr<wire::DaviduduClient> attached() const;

private:
    void heartbeat(std::shared_ptr<AttachHost> host, std::shared_ptr<DaviduduGate> gate,
                   std::shared_ptr<DaviduduSettings> settings, bool adopted, std::chrono::milliseconds every);

    mutable std::mutex m_mutex;
    std::shared_ptr<wire::DaviduduClient> m_client; // guarded by m_mutex; set once
    std::thread m_heartbeat;                        // started once
    std::atomic<bool> m_stopping{false};
};

/// The process's attach, called once from the start-up hook.
[[nodiscard]] Result<Attached> attach_duvire(std::shared_ptr<AttachHost> host, const AttachOptions& options = {});
/// The attached client, or none when no attach succeeded.
std::shared_ptr<wire::DaviduduClient> attached();

} // namespace omba::davidudu_client
