#include "engine/timeline.h"

#include <utility>

#include "base/text/chars.h"

namespace omba::engine {

namespace {

// The window grows to this many entries and then falls back to the last
// kKeepOnCut before the next push.
constexpr size_t kRecentMax = 16;
constexpr size_t kKeepOnCut = 10;

} // namespace

uint64_t Timeline::push_kind(int64_t timestamp, TimelineKind kind, JudgeAction action, std::string_view text) {
    TimelineEntry entry{timestamp, m_next_seq, kind, action, text::cut_chars(text, kMaxTextChars)};
    if (m_recent.size() >= kRecentMax)
        m_recent.erase(m_recent.begin(), m_recent.end() - kKeepOnCut);
    ++m_next_seq;
    m_fresh.push_back(entry);
    m_recent.push_back(std::move(entry));
    return m_next_seq - 1;
}

std::vector<TimelineEntry> Timeline::take_fresh() {
    return std::exchange(m_fresh, {});
}

} // namespace omba::engine
