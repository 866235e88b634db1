#pragma once

// The engine's short running log: a window of recent entries that judges see,
// and every entry written since the host last took them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "engine/verdict.h"

namespace omba::engine {

enum class TimelineKind : uint8_t { Judge, Rule, Static, Typed, Override, Host };

struct TimelineEntry {
    int64_t timestamp = 0;
    uint64_t seq = 0; ///< from 0 within its timeline, one more per entry
    TimelineKind kind = TimelineKind::Judge;
    JudgeAction action = JudgeAction::None;
    std::string text; ///< at most 240 characters
};

class Timeline {
public:
    /// The longest text an entry keeps, in characters, the "…" included.
    static constexpr size_t kMaxTextChars = 240;

    /// Appends an entry and answers its seq. A longer text is cut to 239
    /// characters and "…".
    uint64_t push_kind(int64_t timestamp, TimelineKind kind, JudgeAction action, std::string_view text);

    /// The window judges see, oldest first: at most 16 entries, falling back to
    /// the last 10 before the push that would make it 17.
    const std::vector<TimelineEntry>& recent() const { return m_recent; }
    /// Every entry written since the host last took them.
    const std::vector<TimelineEntry>& fresh() const { return m_fresh; }
    uint64_t next_seq() const { return m_next_seq; }

    /// Hands over the fresh entries in one move, leaving none behind.
    std::vector<TimelineEntry> take_fresh();

private:
    std::vector<TimelineEntry> m_recent; // bounded window, see recent()
    std::vector<TimelineEntry> m_fresh;  // unbounded until taken
    uint64_t m_next_seq = 0;             // seq of the next entry
};

} // namespace omba::engine

namespace omba::json {

template <> struct Enum<engine::TimelineKind> {
    static constexpr std::string_view name = "TimelineKind";
    static constexpr std::array<std::string_view, 6> words{"judge", "rule", "static", "typed", "override", "host"};
};

template <> struct Record<engine::TimelineEntry> {
    static constexpr std::string_view name = "TimelineEntry";
    static constexpr auto members = json::members(
        required("timestamp", &engine::TimelineEntry::timestamp), required("seq", &engine::TimelineEntry::seq),
        required("kind", &engine::TimelineEntry::kind), required("action", &engine::TimelineEntry::action),
        required("text", &engine::TimelineEntry::text));
};

} // namespace omba::json
