#pragma once

// The last result of the judge chain: who answered, by which route, and why
// not. The monitor publishes it in its status under "judge".

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/record.h"

namespace omba::judge {

struct ChainOutcome {
    int64_t at_ms = 0; ///< ms since the epoch; 0 in the empty outcome
    bool answered = false;
    std::string by;    ///< "local", "decider", "quiet", "llm", "hold" or "none"
    std::string route; ///< "act:nudge", "llm:unsure", "quiet:weak", "image", "error", ...
    std::optional<std::string> error;
    std::optional<std::string> code; ///< "local_unavailable", "unconfigured", a decider failure code

    bool operator==(const ChainOutcome&) const = default;
};

} // namespace omba::judge

namespace omba::json {

template <> struct Record<judge::ChainOutcome> {
    using O = judge::ChainOutcome;
    static constexpr std::string_view name = "ChainOutcome";
    static constexpr auto members =
        json::members(required("at_ms", &O::at_ms), required("answered", &O::answered), required("by", &O::by),
                      required("route", &O::route), optional("error", &O::error), optional("code", &O::code));
};

} // namespace omba::json
