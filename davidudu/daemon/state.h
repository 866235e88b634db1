#pragma once

// The running Davidudu's whole state, shared behind one lock by every thread
// but the resolver's. Each part that must survive a restart has its own file
// in the state folder and its own save; a failed save is logged and the
// state in memory keeps the change.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/io/doorbell.h"
#include "base/thread/thread.h"
#include "davidudu/common/approved.h"
#include "davidudu/common/gate/gate.h"
#include "davidudu/common/gate_file.h"
#include "davidudu/common/paths.h"
#include "davidudu/common/seat_queue.h"
#include "davidudu/daemon/watchdog.h"
#include "davidudu/dns/domain_filter.h"
#include "davidudu/dns/resolver.h"
#include "davidudu/platform/platform.h"
#include "protect/protection_policy.h"
#include "protect/report.h"
#include "runner/runner.h"
#include "wire/connection.h"
#include "wire/records.h"

namespace omba::davidudu::daemon {

inline constexpr size_t kRecentTamper = 50;
inline constexpr size_t kPushedTamper = 100;

struct DaviduduState {
    Paths paths;
    /// State files that did not read and could not be set aside: they stay
    /// as they are, and their saves are refused.
    std::set<std::string, std::less<>> kept_unread;
    GateFile gate;
    int64_t gate_saved_ms = 0;
    /// Tells whether a weekly window is open; the machine's local time.
    std::shared_ptr<const gate::ScheduleClock> schedule_clock = std::make_shared<gate::LocalClock>();
    Approved approved;
    protect::ProtectionPolicy policy;
    std::optional<protect::ProtectionPolicy> household_policy;
    std::optional<wire::SeatCredential> seat;
    /// Asks the seat thread for a round now; set through `kick_seat`, which
    /// also wakes the thread.
    bool seat_kick = false;
    /// Rung with every kick; the seat thread waits on it without the lock.
    std::shared_ptr<const io::Doorbell> seat_bell = std::make_shared<io::Doorbell>();
    std::optional<std::string> duvire_version;
    std::optional<std::string> settings_mismatch_hash;
    SeatQueue seat_queue;
    std::deque<protect::TamperEvent> recent_tamper; // oldest first, at most 50
    /// The events a connection pushes in front of its next reply, numbered; at most 100.
    wire::PushQueue pushed_tamper{kPushedTamper};
    protect::ProtectionReport report;
    std::vector<std::string> needs;
    /// The domain database once obtained; it serves for the life of the daemon.
    std::optional<dns::DomainDatabase> device_db;
    /// The resolver's shared handles; none when the daemon runs without DNS.
    std::shared_ptr<dns::Resolver> resolver;
    bool resolver_listening = false;
    Watchdog watchdog;
    std::optional<platform::ConsoleUser> console_user;
    /// The text the platform was last asked to show on the shield.
    std::optional<std::string> shield_text;
    /// The last show succeeded.
    bool shield_shown = false;
    int64_t next_shield_check_ms = 0;
    /// An accepted uninstall, for the watchdog to carry out.
    bool uninstall_requested = false;
    int64_t next_seal_attempt_ms = 0;
    /// The operating system; never null in a loaded state.
    std::unique_ptr<platform::Platform> platform;
    /// Runs Lockdown's live steps and audit checks: the system tools (tests
    /// point it at stand-ins).
    runner::Runner lockdown_runner = runner::Runner::real();

    /// Builds the state from the state folder; never fails for a missing or
    /// broken file. A gate without a usable key gets a fresh one and is saved
    /// at once; only a failing random source is fatal.
    static DaviduduState load(const Paths& paths, std::unique_ptr<platform::Platform> platform,
                              const WatchdogTimings& timings, int64_t now_ms);

    /// Asks the seat thread for a round now and wakes it.
    void kick_seat();

    void save_gate(int64_t now_ms);
    /// Replaces the seat: the gate's governance follows it, "seat.json" is
    /// written, the seat thread is kicked and the needs recomputed.
    void save_seat(std::optional<wire::SeatCredential> seat, int64_t now_ms);
    /// The approval step of an accepted proposal: "settings.json" written.
    void save_settings(const json::Value& proposed);
    void save_policy();
    void save_tamper_queue();

    /// Logs the event and adds it to the recent list, the household queue and
    /// the push queue, then saves the household queue.
    void record_tamper(protect::TamperEvent event);

    /// Carries out the effects in order, through the platform.
    void run_effects(Effects effects);

    /// Rebuilds the domain filter, the protection report and the needs from
    /// the policy in force, and brings the machine in line with it.
    void refresh();
    /// Recomputes `needs` from `report`.
    void recompute_needs();

    /// The Davidudu's own status for "welcome" and "status".
    protect::ProtectorStatus protector_status() const;
};

/// The state behind its one lock. A holder that leaves by an exception
/// poisons it: a connection then ends without a reply, and the stop skips
/// what needs the state.
struct SharedState : thread::Poisonable<DaviduduState> {
    using Poisonable::Poisonable;

    /// One unlock attempt at a time, from its lockout check through its
    /// failure count, so parallel guesses cannot pass the lockout. Taken
    /// before the state lock, never while holding it; the secret is checked
    /// holding this one alone.
    std::mutex unlock_attempts;
};

} // namespace omba::davidudu::daemon
