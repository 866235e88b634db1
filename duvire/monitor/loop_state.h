#pragma once

// What the monitor keeps from one pass to the next. `monitor::run` makes an
// empty one when it starts and lends it to every pass; nothing else sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "duvire/ladder/duvire_ladder.h"
#include "duvire/platform/records.h"
#include "sensing/focus_tracker.h"
#include "sensing/thumbnail.h"

namespace omba::monitor {

/// Hashes line fingerprints with keys drawn at random for each new set, so
/// that what is on screen cannot be chosen to collide in the set.
struct KeyedLineHash {
    uint64_t key = 0;
    size_t operator()(uint64_t fingerprint) const;
};

/// Fingerprints of the screen lines already seen.
using SeenLines = std::unordered_set<uint64_t, KeyedLineHash>;

/// An empty set with fresh random hasher keys.
SeenLines new_seen_lines();

struct LoopState {
    std::optional<int64_t> text_changed_at;             // when the screen text last counted as changed
    std::optional<int64_t> activity_at;                 // a text change, typed text or a changed screenshot
    std::optional<uint64_t> focus_fingerprint;          // the focused app and URL at the last pass
    SeenLines seen_lines = new_seen_lines();            // the lines already seen
    std::optional<uint64_t> seen_lines_engine;          // the engine instance `seen_lines` belongs to
    std::optional<uint64_t> text_fingerprint;           // the whole screen text at the last read
    std::optional<int64_t> blind_since;                 // since when the screen cannot be seen
    std::optional<int64_t> unanswered_since;            // since when no judge has answered
    ladder::DuvireLadder ladder;                        // the cover history
    std::optional<sensing::FocusTracker> focus_tracker; // made on first use
    std::vector<sensing::ThumbnailDiffer> differs;      // one per display
    std::vector<platform::Permission> permissions;      // the last rows read
    std::optional<std::string> site_key;                // the last site decision
    int64_t quiet_until = 0;                            // nothing is sensed before this
    bool overlay_up = false;                            // a cover or running lock was seen this pass
    bool fresh = false;                                 // the next complete pass signals anew
    int64_t last_frames_at = 0;                         // when screenshots were last taken
    int64_t permissions_at = 0;                         // when permissions were last read
    uint64_t shots = 0;                                 // passes in which a screenshot changed
};

/// A line that is only a clock reading ("12:04", "1:02:33", "+3:+5").
bool is_clock_time(std::string_view line);
/// A line that is only a count of views, likes and the like ("1.2M views").
bool is_count_line(std::string_view line);

} // namespace omba::monitor
