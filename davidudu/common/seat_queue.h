#pragma once

// "tamper-queue.json": the tamper events not yet reported to the household,
// oldest first, and how many were thrown away because the queue was full.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/json/json.h"
#include "protect/tamper.h"

namespace omba::davidudu {

/// The queue holds at most this many events after an addition, unless it
/// already held more when it was read.
inline constexpr std::size_t kSeatQueueBound = 500;

struct SeatQueue {
    std::vector<protect::TamperEvent> events; // oldest first
    uint64_t dropped = 0;

    /// Adds `event` at the back; a queue at the bound first loses its oldest
    /// event and counts it in `dropped`, so one addition removes at most one.
    void add(protect::TamperEvent event);

    bool operator==(const SeatQueue&) const = default;
};

} // namespace omba::davidudu

namespace omba::json {

template <> struct Record<davidudu::SeatQueue> {
    using R = davidudu::SeatQueue;
    static constexpr std::string_view name = "SeatQueue";
    static constexpr auto members = json::members(defaulted("events", &R::events), defaulted("dropped", &R::dropped));
};

} // namespace omba::json
