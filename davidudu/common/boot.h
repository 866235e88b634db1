#pragma once

// The boot record at start: how the previous run ended, told from
// "boot.json", the planned-restart window and the clock that counts sleep.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "davidudu/common/boot_records.h"
#include "protect/tamper.h"

namespace omba::davidudu {

inline constexpr std::string_view kVersion = "1.0.1";

/// Milliseconds since the machine booted, sleep included.
int64_t since_boot_ms();

/// "{} s" under a minute, "{} min" under two hours, else "{} h {} min".
std::string format_duration(uint64_t ms);

struct PlannedRestart {
    bool active = false;
    int64_t until_ms = 0;
};

/// "planned-restart.json" in `state_dir`: active while it reads and `now_ms`
/// is before its end. A malformed file is set aside; nothing is logged.
PlannedRestart read_planned_restart(const std::filesystem::path& state_dir, int64_t now_ms);
[[nodiscard]] Status write_planned_restart(const std::filesystem::path& state_dir, int64_t until_ms);

/// The previous record, when "boot.json" reads and holds an alive stamp; a
/// malformed file is set aside; nothing is logged.
std::optional<BootFile> read_boot_record(const std::filesystem::path& path);
[[nodiscard]] Status write_boot_record(const std::filesystem::path& path, const BootFile& record);

struct BootFacts {
    int64_t now_ms = 0;
    bool safe_mode = false;
    PlannedRestart planned;
    int64_t boot_start_ms = 0; // now minus the time since boot
    std::optional<BootFile> previous;
};

struct BootOutcome {
    std::vector<protect::TamperEvent> events; // safe mode first
    BootFile record;                          // the record of this start
};

BootOutcome classify_boot(const BootFacts& facts, std::string_view version = kVersion);

} // namespace omba::davidudu
