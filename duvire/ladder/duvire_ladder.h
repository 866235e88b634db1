#pragma once

// The Duvire's own escalation on top of the engine's rungs: a third cover
// within ten minutes becomes a lock, and locks that follow each other within
// ten minutes last longer each time (up to 16 times the base). One ladder
// lives in the monitor's loop state and is used by the monitor thread only.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "protect/intervention.h"

namespace omba::ladder {

class DuvireLadder {
public:
    /// Covers are counted over this window.
    static constexpr int64_t kCoverWindowMs = 600'000;
    /// The counted cover that becomes a lock.
    static constexpr size_t kCoversForLock = 3;
    /// A lock this soon after the previous one lasts longer.
    static constexpr int64_t kLockChainMs = 600'000;
    /// The longest lock is the base shifted by this.
    static constexpr uint32_t kMaxLevel = 4;

    /// The intervention for an engine rung (0 none, 1 nudge, 2 cover, 3 and
    /// above lock) at `now_ms`; `base_ms` is the first lock's length, and
    /// `cover_showing` says a cover is already on screen. Never a message or
    /// a hold.
    std::optional<protect::Intervention> shape(uint8_t rung, const std::string& text, int64_t now_ms, uint64_t base_ms,
                                               bool cover_showing);

    uint32_t level() const { return m_level; }
    size_t counted_covers() const { return m_covers.size(); }

private:
    protect::Intervention lock(const std::string& text, int64_t now_ms, uint64_t base_ms);

    std::optional<int64_t> m_last_lock_ms; // the last lock this ladder made
    std::deque<int64_t> m_covers;          // times of the counted covers, oldest first
    uint32_t m_level = 0;                  // 0..kMaxLevel
};

} // namespace omba::ladder
