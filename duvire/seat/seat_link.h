#pragma once

// How the household seat's last sync went: kept by the Duvire for the life of
// the process, never saved, shown by the user interface and the tray.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread/thread.h"

namespace omba::seat {

/// The notice a revocation leaves as the last error.
inline constexpr std::string_view kRevokedNotice =
    "this seat was revoked in the portal \xe2\x80\x94 the Duvire is self-governed again";

struct SeatStatus {
    std::optional<int64_t> last_sync_ms;   ///< the last successful heartbeat
    std::optional<int64_t> revoked_at_ms;  ///< when a revocation was last handled
    std::optional<std::string> last_error; ///< the last failure of a seat step, or the revocation notice

    bool operator==(const SeatStatus&) const = default;
};

/// One `SeatStatus` behind its own lock, held only to copy or write it.
/// Once its lock is poisoned, records are dropped and the status reads empty.
class SeatLink {
public:
    SeatLink() = default;
    SeatLink(const SeatLink&) = delete;
    SeatLink& operator=(const SeatLink&) = delete;

    SeatStatus status();
    /// A failed seat step: its text becomes the last error.
    void record_failure(std::string text);
    /// A handled revocation at `now_ms`.
    void record_revocation(int64_t now_ms);
    /// A successful heartbeat at `now_ms`: the last error is cleared, the
    /// revocation instant kept.
    void record_sync(int64_t now_ms);

    /// Set once the seat thread was started; a second start does nothing.
    std::atomic<bool>& started() { return m_started; }

    /// Marks the lock poisoned, as a holder that failed inside would (tests).
    void poison_for_test();

private:
    template <class Edit> void record(Edit&& edit);

    thread::Poisonable<SeatStatus> m_status; // empty at every start
    std::atomic<bool> m_started{false};      // the seat thread runs
};

} // namespace omba::seat
