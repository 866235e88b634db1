#pragma once

// Keeping the seat in step with the household: the policy fetched and
// applied when its version changed, a heartbeat about once a minute, the
// record of how the last sync went, and the revocation that drops the seat.
// The Duvire provides what a sync needs of it through `SeatHost`; its own
// operations of the same names run these.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "duvire/config/config_store.h"
#include "duvire/monitor/monitor_status.h"
#include "duvire/seat/calls.h"
#include "duvire/seat/seat_clock.h"
#include "duvire/seat/seat_link.h"

namespace omba::seat {

/// How the seat reaches the household and tells the time.
struct SeatOptions {
    CallOptions calls;
    std::shared_ptr<SeatClock> clock = std::make_shared<SystemSeatClock>();
};

/// What a sync needs of the Duvire.
class SeatHost {
public:
    virtual ~SeatHost() = default;
    virtual config::ConfigStore& settings() = 0;
    virtual SeatLink& link() = 0;
    virtual const SeatOptions& seat_options() = 0;
    /// The monitor's status snapshot.
    virtual monitor::MonitorStatus monitor_status() = 0;
    /// A protection policy has been applied since start.
    virtual bool protection_applied() = 0;
    virtual std::string app_version() = 0;
    /// Rebuilds the judge chain and the engine from the settings; its result is dropped.
    virtual void rearm() = 0;
};

/// One sync: the policy (when `fetch_policy`) and the heartbeat.
/// {"paired": false} without a usable seat (nothing sent); {"paired": false,
/// "revoked": true} after a revocation; else {"paired": true,
/// "policy_version", "synced_at_ms"}. Fails with the recorded step text or a
/// settings store's text.
[[nodiscard]] Result<json::Value> tick(SeatHost& host, bool fetch_policy);

/// Records a failed step ("{step}: {message}") and answers that text, or
/// handles a revocation and answers "revoked".
std::string call_failed(SeatHost& host, std::string_view step, const Error& error);

/// Drops the household's hold on the saved settings, records the revocation, re-arms.
void revoked(SeatHost& host);

/// Removes the seat and the household policy, the keys the household
/// delivered and a relayed decider; everything else stays.
void apply_revocation(config::DuvireConfig& settings);

/// The seat for the user interface (sorted keys); no network call.
json::Value seat_status(SeatHost& host);

/// Pairs (a seat given) or unpairs. Clearing a usable seat is refused with
/// "managed: unpair this device from the Omba portal". A new seat starts with
/// a policy record of version 0 and, once saved, one tick on "omba-seat-pair".
[[nodiscard]] Result<config::DuvireConfig> set_seat(const std::shared_ptr<SeatHost>& host,
                                                    std::optional<config::SeatConfig> seat);

/// The heartbeat's status object (camelCase keys, sorted).
json::Value heartbeat_status(const config::DuvireConfig& settings, const monitor::MonitorStatus& status,
                             bool protection_applied, std::string_view app_version);

/// The body of "omba-seat": a tick with the policy 3 s after the start, then
/// one every 60 s for as long as the clock lets it sleep.
void run_seat_thread(SeatHost& host);

/// Starts "omba-seat" with `host` once per `started` flag; later calls do nothing.
void start_seat_sync(std::shared_ptr<SeatHost> host, std::atomic<bool>& started);

} // namespace omba::seat
