#pragma once

// The running Davidudu's whole state, shared behind one lock by every thread
// but the resolver's. Each part that must survive a restart has its own file
// in the state folder and its own save; a failed save is logged and the
// state in memory keeps the change.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "davidudu/common/approved.h"
#include "davidudu/common/gate_file.h"
#include "davidudu/common/seat_queue.h"
#include "davidudu/common/paths.h"
#include "protect/protection_policy.h"
#include "protect/report.h"

namespace omba::davidudu::daemon {

inline constexpr size_t kRecentTamper = 50;
inline constexpr size_t kPushedTamper = 100;

struct DaviduduState {
    Paths paths;
    GateFile gate;
    int64_t gate_saved_ms = 0;
    Approved approved;
    protect::ProtectionPolicy policy;
    std::optional<protect::ProtectionPolicy> household_policy;
    std::optional<std::string> duvire_version;
    std::optional<std::string> settings_mismatch_hash;
    SeatQueue seat_queue;
    std::deque<protect::TamperEvent> recent_tamper;                      // oldest first, at most 50
    std::deque<std::pair<uint64_t, protect::TamperEvent>> pushed_tamper; // (sequence number, event), at most 100
    uint64_t push_seq = 0;
    protect::ProtectionReport report;
    std::vector<std::string> needs;
    std::string platform_description = "linux stand-in";

    /// Builds the state from the state folder; never fails for a missing or
    /// broken file. A gate without a usable key gets a fresh one and is saved
    /// at once; only a failing random source is fatal.
    static DaviduduState load(const Paths& paths, int64_t now_ms);

    void save_gate(int64_t now_ms);
    /// The approval step of an accepted proposal: "settings.json" written.
    void save_settings(const json::Value& proposed);
    void save_policy();
    void save_tamper_queue();

    /// Logs the event and adds it to the recent list, the household queue and
    /// the push queue, then saves the household queue.
    void record_tamper(protect::TamperEvent event);

    /// The Davidudu's own status for "welcome" and "status".
    protect::ProtectorStatus protector_status() const;
};

/// The state behind its one lock.
struct SharedState {
    std::mutex lock;
    DaviduduState state;
};

} // namespace omba::davidudu::daemon
