#include "duvire/ladder/duvire_ladder.h"

#include <algorithm>
#include <limits>

#include "base/saturating.h"

namespace omba::ladder {

namespace {

// The distance between two times, saturated, so a clock far off either way
// cannot overflow the window arithmetic.
int64_t since(int64_t now, int64_t then) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(now, then, &difference))
        return then < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return difference;
}

// `value` times 2 to the `shift`, or the largest value when that overflows.
uint64_t shifted(uint64_t value, uint32_t shift) {
    return value > (std::numeric_limits<uint64_t>::max() >> shift) ? std::numeric_limits<uint64_t>::max()
                                                                   : value << shift;
}

} // namespace

std::optional<protect::Intervention> DuvireLadder::shape(uint8_t rung, const std::string& text, int64_t now_ms,
                                                         uint64_t base_ms, bool cover_showing) {
    switch (rung) {
    case 0:
        return std::nullopt;
    case 1:
        return protect::intervention::Nudge{text};
    case 2:
        break;
    default:
        return lock(text, now_ms, base_ms);
    }
    // A cover already on screen is not counted again.
    if (cover_showing)
        return protect::intervention::Cover{text};
    while (!m_covers.empty() && since(now_ms, m_covers.front()) > kCoverWindowMs - 1)
        m_covers.pop_front();
    m_covers.push_back(now_ms);
    if (m_covers.size() >= kCoversForLock)
        return lock(text, now_ms, base_ms);
    return protect::intervention::Cover{text};
}

protect::Intervention DuvireLadder::lock(const std::string& text, int64_t now_ms, uint64_t base_ms) {
    uint32_t shift = 0;
    if (m_last_lock_ms && since(now_ms, *m_last_lock_ms) < kLockChainMs)
        shift = std::min(m_level, kMaxLevel);
    else
        m_level = 0;
    m_level = std::min(m_level + 1, kMaxLevel);
    m_last_lock_ms = now_ms;
    m_covers.clear();
    const uint64_t duration = std::min(shifted(base_ms, shift), shifted(base_ms, kMaxLevel));
    constexpr uint64_t kLongest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return protect::intervention::Lock{text,
                                       saturating_add(now_ms, static_cast<int64_t>(std::min(duration, kLongest)))};
}

} // namespace omba::ladder
