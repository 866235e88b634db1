#pragma once

// "boot.json", the Davidudu's record of the machine's boot and of its own
// life, and "planned-restart.json", an announced restart window.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace omba::davidudu {

struct BootFile {
    int64_t boot_ms = 0;                // when this boot began: wall clock minus the clock that counts sleep
    int64_t alive_ms = 0;               // the last stamp of the Davidudu being alive
    std::optional<int64_t> stopping_ms; // an orderly stop began
    std::optional<int64_t> planned_restart_until_ms; // a restart window in force when written
    uint64_t boots = 0;
    uint64_t starts = 0;
    std::string version;

    bool operator==(const BootFile&) const = default;
};

struct Planned {
    int64_t until_ms = 0; // the window is in force while the time is before this

    bool in_force(int64_t now_ms) const { return now_ms < until_ms; }

    bool operator==(const Planned&) const = default;
};

} // namespace omba::davidudu

namespace omba::json {

template <> struct Record<davidudu::BootFile> {
    using R = davidudu::BootFile;
    static constexpr std::string_view name = "BootFile";
    static constexpr auto members = json::members(
        defaulted("boot_ms", &R::boot_ms), defaulted("alive_ms", &R::alive_ms),
        optional("stopping_ms", &R::stopping_ms), optional("planned_restart_until_ms", &R::planned_restart_until_ms),
        defaulted("boots", &R::boots), defaulted("starts", &R::starts), defaulted("version", &R::version));
};

template <> struct Record<davidudu::Planned> {
    static constexpr std::string_view name = "Planned";
    static constexpr auto members = json::members(required("until_ms", &davidudu::Planned::until_ms));
};

} // namespace omba::json
