#pragma once

// How far an enforcer can act. The protector status carries it, so it sits
// here beside the other protection vocabulary rather than with the platform
// interfaces, which build on this folder.

#include <array>
#include <cstdint>
#include <string_view>

#include "base/json/codec.h"

namespace omba::protect {

enum class EnforcementTier : uint8_t { Enforce, Shield, ReportOnly };

} // namespace omba::protect

namespace omba::json {

template <> struct Enum<protect::EnforcementTier> {
    static constexpr std::string_view name = "EnforcementTier";
    static constexpr std::array<std::string_view, 3> words{"enforce", "shield", "report_only"};
};

} // namespace omba::json
