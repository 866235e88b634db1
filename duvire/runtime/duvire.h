#pragma once

// The one object of the Duvire program that owns its state: the settings
// store, the gate and settings authority, the site service, the judge chain,
// the accountability engine, the monitor thread and its shared state, the
// household seat record, the last protection report and the version text.
// One exists per process, opened once on the Duvire folder and kept in the
// process-wide cell that `Duvire::get` reads; it is never closed.
//
// Every field has its own lock, taken one at a time and held only to copy a
// handle in or out (the engine lock is the exception: it is held for a whole
// engine step). Handles are called with no Duvire lock held, so a slow gate
// or chain call never blocks a replacement. A lock whose holder failed stays
// poisoned for the rest of the process; each operation says what it then does.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/thread/thread.h"
#include "duvire/config/config_store.h"
#include "duvire/config/credential_store.h"
#include "duvire/config/patch.h"
#include "duvire/gate/gate_backend.h"
#include "duvire/gate/settings_authority.h"
#include "duvire/judge/chain_judge.h"
#include "duvire/monitor/event_sink.h"
#include "duvire/monitor/host.h"
#include "duvire/monitor/monitor_shared.h"
#include "duvire/monitor/timing.h"
#include "duvire/platform/device.h"
#include "duvire/runtime/reporter.h"
#include "duvire/seat/seat_link.h"
#include "duvire/seat/sync.h"
#include "duvire/sites/sites.h"
#include "engine/engine.h"
#include "protect/report.h"

namespace omba::runtime {

using DuvireEngine = monitor::DuvireEngine;

/// The seat's sync record.
using SeatLink = seat::SeatLink;

/// A lock found poisoned by an operation whose only answer is to fail the
/// calling thread ("gate lock", "authority lock"); escapes the operation like
/// any unexpected failure.
class PoisonedLock : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The start-up checks of the on-device models, as the judging test and a
/// settings edit run them: the image classifier on the Duvire folder, the
/// text decision model of a model id, loading that model and checking a
/// guideline against it. Empty while this build has no on-device models.
struct OnDeviceChecks {
    /// A loaded text decision model, kept loaded while the handle is held.
    using Held = std::shared_ptr<const void>;

    std::function<Status(const std::filesystem::path& folder)> classifier;
    std::function<Status(const std::filesystem::path& folder, const std::string& model_id)> text_model;
    std::function<Result<Held>(const std::filesystem::path& folder, const std::string& model_id)> load_text_model;
    std::function<Status(const std::filesystem::path& folder, const std::string& model_id, std::string_view rule)>
        validate_rule;
};

struct DuvireOptions {
    /// How judge chains are built (the on-device judge's loader among them).
    judge::ChainOptions chain;
    /// The credential store behind the settings and the gate; by default the
    /// Duvire folder's own.
    std::shared_ptr<config::CredentialStore> credentials;
    /// Where the household reports go; none drops them.
    std::shared_ptr<Reporter> reporter;
    /// The clocks and the sleeper of the monitor and of the pause deadlines.
    monitor::Timing timing;
    OnDeviceChecks on_device_checks;
    /// How the seat reaches the household (plain http to this machine only in
    /// a development run) and its clock.
    seat::SeatOptions seat;
};

class Duvire final : public monitor::MonitorHost {
public:
    /// The Duvire's locks, for the test hook that poisons one.
    enum class Lock { Gate, Authority, Judge, Engine, Monitor, Shared, Seat, Protection, Version };

    /// Opens the Duvire on `dir`: creates the folder (a failure shows later,
    /// when files cannot be written), sets up the local gate and settings
    /// authority and an empty chain, then re-arms from the settings (its
    /// result dropped). Never fails.
    explicit Duvire(std::filesystem::path dir, DuvireOptions options = {});
    Duvire(const Duvire&) = delete;
    Duvire& operator=(const Duvire&) = delete;
    /// Stops a monitor that still runs (its thread holds this Duvire, so
    /// only the thread itself can be the last holder; it is then let go).
    ~Duvire() override;

    /// Fills the process-wide cell once with a Duvire on `dir`; later calls
    /// answer the one already there, whatever their folder.
    static std::shared_ptr<Duvire> initialize(const std::filesystem::path& dir, DuvireOptions options = {});
    /// The process-wide Duvire; none before `initialize`.
    static std::shared_ptr<Duvire> get();
    /// `get`, or the text every command answers before the start-up opened
    /// the Duvire: "the Duvire is not open yet".
    [[nodiscard]] static Result<std::shared_ptr<Duvire>> opened();

    const std::filesystem::path& dir() const { return m_dir; }
    const std::shared_ptr<config::ConfigStore>& settings_store() const { return m_config; }
    config::DuvireConfig config() const override { return m_config->load(); }
    sites::Sites& sites() override { return *m_sites; }

    /// The version reported to the Davidudu and the household; "0.1.0" until
    /// set; empty when its lock is poisoned.
    std::string app_version() const;
    /// Does nothing when its lock is poisoned.
    void set_app_version(std::string version);

    /// The current chain; a new empty chain (not stored) when its lock is poisoned.
    std::shared_ptr<judge::ChainJudge> judge() const override;
    /// Rebuilds the chain, then the engine, from the settings. Fails with
    /// "no guidelines configured" (the engine is then none, the chain new),
    /// "poisoned lock: another task failed inside", or the pact's own text.
    [[nodiscard]] Status rearm();
    /// The engine for a pact and a chain: the pact's "site:" rules replaced by
    /// the current site rules, the engine's default episodes, a 90 s base hold.
    static DuvireEngine engine_for(engine::Pact pact, std::shared_ptr<judge::ChainJudge> chain);
    /// Replaces the engine by one for `pact` over the current chain; asks no
    /// gate. Fails only when the engine lock is poisoned.
    [[nodiscard]] Status arm_with_pact(engine::Pact pact);
    /// False when there is none or the engine lock is poisoned.
    bool engine_armed() const override;
    /// Runs `work` on the engine under its lock; none when there is no engine
    /// or the lock is poisoned. `work` must not take the engine lock again.
    /// Work that returns nothing answers `std::monostate` when it ran.
    template <class Work> auto with_engine(Work&& work);
    bool on_engine(const std::function<void(DuvireEngine&)>& work) override;

    /// The current gate. A poisoned gate lock fails the calling thread
    /// (`PoisonedLock` "gate lock").
    std::shared_ptr<gate::GateBackend> gate() const;
    /// The current settings authority; a poisoned lock fails the calling
    /// thread (`PoisonedLock` "authority lock").
    std::shared_ptr<gate::SettingsAuthority> authority() const;
    /// Installs the gate and authority, each a fresh local one when not
    /// given (the local authority then uses the gate installed here). A
    /// poisoned lock keeps what it guards, silently.
    void set_authorities(std::shared_ptr<gate::GateBackend> gate, std::shared_ptr<gate::SettingsAuthority> authority);
    /// The gate's ticket for `action`, or its refusal text unchanged.
    [[nodiscard]] Result<access::GateTicket> require(std::string_view action) const;

    /// The one road of the person's edits into the settings: refuses what
    /// the settings may not become, hands the governed part to the current
    /// authority (with `ticket`, else the gate's "loosen_settings" ticket
    /// when it gives one), stores the rest and re-arms unless only
    /// `battery_saver` changed. Answers the stored settings or the refusal.
    [[nodiscard]] Result<config::DuvireConfig> update_settings(config::ConfigPatch patch,
                                                              std::optional<access::GateTicket> ticket = std::nullopt);

    /// The current monitor state; a new default one (not stored) when its
    /// lock is poisoned.
    std::shared_ptr<monitor::MonitorShared> shared() const;

    /// A copy of the last protection report; none when its lock is poisoned.
    std::optional<protect::ProtectionReport> protection_report() const;
    /// Keeps the report; dropped when its lock is poisoned.
    void set_protection_report(protect::ProtectionReport report) override;

    // Monitoring.

    /// Stops any running monitor, then starts "omba-monitor" on a new monitor
    /// state that keeps the previous state's pause. Fails only when the thread
    /// cannot be started.
    [[nodiscard]] static Status start_monitor(const std::shared_ptr<Duvire>& self, platform::Device device,
                                              std::shared_ptr<monitor::EventSink> sink);
    /// Stops the monitor thread and waits for it; nothing when none runs.
    /// Asks no gate.
    void stop_monitor();
    /// A monitor thread exists and has not finished.
    bool monitor_running();
    /// Pauses for at most 1440 minutes, or without end when none is given.
    void pause(std::optional<uint64_t> minutes);
    void resume();
    /// Nothing when a pause is allowed now, else the refusal text.
    [[nodiscard]] Status require_pause();
    /// The monitor's last published status with the live fields filled in.
    monitor::MonitorStatus status();
    void set_preview(bool on);
    bool preview_enabled() const;
    std::optional<json::Value> preview() const;
    /// The gate's status for the user interface.
    json::Value access_status();
    /// The connection test of a decider setting (the configured one when
    /// none is given); every failure is inside the answer.
    json::Value decide_test(std::optional<config::DeciderConfig> setting);

    // The household reports, handed to the reporter.
    void report_tamper(std::vector<protect::TamperEvent> events) override;
    void report_incident(std::string text, uint8_t level, int64_t at_ms) override;
    void report_timeline(uint64_t engine_id, std::vector<engine::TimelineEntry> entries,
                         std::optional<monitor::TimelineShots> shots) override;

    // The household seat: its sync, status and pairing.

    /// Starts "omba-seat" once per Duvire: a tick with the policy after 3 s, then one every 60 s.
    static void start_seat_sync(const std::shared_ptr<Duvire>& self);
    /// One sync: {"paired": false}, {"paired": false, "revoked": true} or
    /// {"paired": true, "policy_version", "synced_at_ms"}; or the failure's text.
    [[nodiscard]] Result<json::Value> seat_tick(bool fetch_policy);
    /// The seat for the user interface; no network call.
    json::Value seat_status();
    /// Pairs or unpairs; a new usable seat gets one tick on "omba-seat-pair".
    [[nodiscard]] static Result<config::DuvireConfig> set_seat(const std::shared_ptr<Duvire>& self,
                                                               std::optional<config::SeatConfig> seat);
    /// Records a failed seat step and answers its text, or handles a revocation and answers "revoked".
    std::string call_failed(std::string_view step, const Error& error);
    /// Drops the household's hold on the settings and re-arms.
    void revoked();
    /// The seat's view of this Duvire, holding a share of it (for report threads).
    static std::shared_ptr<seat::SeatHost> seat_host(const std::shared_ptr<Duvire>& self);
    SeatLink& seat_link() { return m_seat; }

    /// Marks `lock` poisoned, as a holder that failed inside would (tests).
    void poison_for_test(Lock lock);

private:
    /// The running monitor thread, with the state it was started on: its stop
    /// flag stays reachable whatever happens to the slot lock.
    struct MonitorThread {
        std::thread thread;
        std::shared_ptr<monitor::MonitorShared> shared;
        std::shared_ptr<std::atomic<bool>> finished; // set as the thread body ends
    };

    std::shared_ptr<gate::GateBackend> local_gate() const;
    /// The classifier's check, then, for another model id, the text model's.
    Status check_on_device(const std::string& model_id) const;
    /// Loads the text model (kept in `held`) and checks `rule` against it.
    Status check_text_model(const std::string& model_id, std::string_view rule,
                            std::vector<OnDeviceChecks::Held>& held) const;
    void write_pause(monitor::PauseState value, std::string_view note);

    std::filesystem::path m_dir;                                                       // never changes
    DuvireOptions m_options;                                                           // never changes
    std::shared_ptr<config::ConfigStore> m_config;                                     // its own lock
    mutable thread::Poisonable<std::shared_ptr<gate::GateBackend>> m_gate;             // the current gate
    mutable thread::Poisonable<std::shared_ptr<gate::SettingsAuthority>> m_authority;  // the current authority
    std::unique_ptr<sites::Sites> m_sites;                                             // its own locks
    mutable thread::Poisonable<std::shared_ptr<judge::ChainJudge>> m_judge;            // the current chain
    mutable thread::Poisonable<std::optional<DuvireEngine>> m_engine;                  // none: "engine not created"
    thread::Poisonable<std::optional<MonitorThread>> m_monitor;                        // "omba-monitor", when started
    mutable thread::Poisonable<std::shared_ptr<monitor::MonitorShared>> m_shared;      // the current monitor state
    SeatLink m_seat;                                                                   // the seat's sync record, its own lock
    mutable thread::Poisonable<std::optional<protect::ProtectionReport>> m_protection; // the last report
    mutable thread::Poisonable<std::string> m_version;                                 // "0.1.0" until set
};

/// The pact the Duvire arms from its settings, before compiling: the stored
/// intention, trimmed, at the stored strictness; none without an intention.
std::optional<engine::PlainPact> settings_pact(const config::DuvireConfig& settings);

template <class Work> auto Duvire::with_engine(Work&& work) {
    using Answer = std::invoke_result_t<Work, DuvireEngine&>;
    using Value = std::conditional_t<std::is_void_v<Answer>, std::monostate, Answer>;
    auto engine = m_engine.lock();
    if (engine.poisoned() || !engine->has_value())
        return std::optional<Value>();
    if constexpr (std::is_void_v<Answer>) {
        std::forward<Work>(work)(**engine);
        return std::optional<Value>(std::monostate{});
    } else {
        return std::optional<Value>(std::forward<Work>(work)(**engine));
    }
}

} // namespace omba::runtime
