#include "davidudu/common/boot.h"

#include <cstdint>
#include <ctime>

#include "base/json/json.h"
#include "base/saturating.h"
#include "davidudu/common/files.h"
#include "davidudu/common/state_file.h"
#include "davidudu/common/tamper_event.h"

namespace omba::davidudu {

namespace {

constexpr int64_t kSameBootMs = 30000;
constexpr int64_t kStaleStopMs = 5000;
constexpr int64_t kQuietGapMs = 30000;
constexpr int64_t kBootGapMs = 120000;

std::string minutes_or_hours(uint64_t ms) {
    if (ms < 7200000)
        return std::to_string(ms / 60000) + " min";
    return std::to_string(ms / 3600000) + " h " + std::to_string((ms / 60000) % 60) + " min";
}

// Instants read from the file may be anything: differences saturate.
int64_t distance(int64_t a, int64_t b) {
    return a > b ? saturating_sub(a, b) : saturating_sub(b, a);
}

// Counters read from a file saturate rather than wrap.
uint64_t plus_one(uint64_t n) {
    return n == UINT64_MAX ? n : n + 1;
}

} // namespace

int64_t since_boot_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string format_duration(uint64_t ms) {
    if (ms < 60000)
        return std::to_string(ms / 1000) + " s";
    return minutes_or_hours(ms);
}

PlannedRestart read_planned_restart(const std::filesystem::path& state_dir, int64_t now_ms) {
    const Loaded<Planned> loaded = load_state_file<Planned>(state_dir / "planned-restart.json");
    if (loaded.state != FileState::Read)
        return {};
    return {loaded.record.in_force(now_ms), loaded.record.until_ms};
}

Status write_planned_restart(const std::filesystem::path& state_dir, int64_t until_ms) {
    return write_atomic(state_dir / "planned-restart.json", json::to_text(Planned{until_ms}, json::Layout::Pretty));
}

std::optional<BootFile> read_boot_record(const std::filesystem::path& path) {
    Loaded<BootFile> loaded = load_state_file<BootFile>(path);
    if (loaded.state != FileState::Read || loaded.record.alive_ms < 1)
        return std::nullopt;
    return std::move(loaded.record);
}

Status write_boot_record(const std::filesystem::path& path, const BootFile& record) {
    return write_atomic(path, json::to_text(record, json::Layout::Pretty));
}

BootOutcome classify_boot(const BootFacts& facts, std::string_view version) {
    using protect::TamperKind;
    BootOutcome out;
    const int64_t now = facts.now_ms;
    if (facts.safe_mode)
        out.events.push_back(tamper_event(TamperKind::SafeBoot, now, "the Mac started in safe mode", false));

    const std::optional<BootFile>& previous = facts.previous;
    bool same_boot = false;
    bool old_window_open = false;
    if (previous) {
        same_boot = distance(previous->boot_ms, facts.boot_start_ms) < kSameBootMs;
        const bool stale_stop =
            previous->stopping_ms && saturating_add(*previous->stopping_ms, kStaleStopMs) < previous->alive_ms;
        old_window_open = previous->planned_restart_until_ms && *previous->planned_restart_until_ms > now;

        if (same_boot && facts.planned.active) {
            if (previous->version == version)
                out.events.push_back(tamper_event(TamperKind::DaviduduStopped, now,
                                                  "an upgrade was announced but the same version (" +
                                                      std::string(version) +
                                                      ") started again: the davidudu was stopped",
                                                  true));
        } else if (same_boot) {
            const int64_t gap = saturating_sub(now, previous->alive_ms);
            if (old_window_open) {
                // A restart inside the announced window.
            } else if (!previous->stopping_ms) {
                std::string detail = "the davidudu ended without stopping (killed or crashed) and was started again";
                if (gap > kQuietGapMs)
                    detail += " after " + format_duration(static_cast<uint64_t>(gap));
                out.events.push_back(tamper_event(TamperKind::DaviduduStopped, now, detail, true));
            } else {
                const uint64_t stopped = gap > 0 ? static_cast<uint64_t>(gap) : 0;
                out.events.push_back(tamper_event(
                    TamperKind::DaviduduStopped, now,
                    "the davidudu was stopped for " + format_duration(stopped) + " without the gate", true));
            }
        } else {
            const int64_t silence = saturating_sub(facts.boot_start_ms, previous->alive_ms);
            if (silence > kBootGapMs && (!previous->stopping_ms || stale_stop))
                out.events.push_back(tamper_event(
                    TamperKind::BootGap, now,
                    "no orderly shutdown; the davidudu was silent for " +
                        minutes_or_hours(static_cast<uint64_t>(silence)) +
                        " before this boot (power loss, a forced restart, or a boot into Recovery or another system)",
                    false));
        }
    }

    BootFile& record = out.record;
    record.boot_ms = facts.boot_start_ms;
    record.alive_ms = now;
    record.version = std::string(version);
    if (facts.planned.active)
        record.planned_restart_until_ms = facts.planned.until_ms;
    else if (old_window_open)
        record.planned_restart_until_ms = previous->planned_restart_until_ms;
    if (previous) {
        record.boots = same_boot ? previous->boots : plus_one(previous->boots);
        record.starts = plus_one(previous->starts);
    } else {
        record.boots = 1;
        record.starts = 1;
    }
    return out;
}

} // namespace omba::davidudu
