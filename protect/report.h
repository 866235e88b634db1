#pragma once

// What a protector answers: one line per protection it tried, and how it
// stands. Both programs write and read these forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "protect/enforcement_tier.h"
#include "protect/protection_policy.h"

namespace omba::protect {

enum class Applied : uint8_t { On, Off, Unsupported, NeedsSetup, Failed };

struct AppliedItem {
    std::string id;
    Applied state = Applied::Off;
    /// A sentence for the person; left out of the JSON when empty.
    std::string detail;

    bool operator==(const AppliedItem&) const = default;
};

struct ProtectionReport {
    /// The version of the policy this report answers.
    uint64_t version = 0;
    /// In the order the protector added them.
    std::vector<AppliedItem> items;

    void push(std::string_view id, Applied state, std::string detail);

    bool operator==(const ProtectionReport&) const = default;
};

struct ProtectorStatus {
    bool present = false;
    std::string kind;
    std::string version;
    /// Absent when the protector cannot say; written as null then.
    std::optional<EnforcementTier> tier;
    uint64_t policy_version = 0;
    ProtectionLevel level = ProtectionLevel::Standard;
    std::vector<std::string> needs;

    bool operator==(const ProtectorStatus&) const = default;
};

} // namespace omba::protect

namespace omba::json {

template <> struct Enum<protect::Applied> {
    static constexpr std::string_view name = "Applied";
    static constexpr std::array<std::string_view, 5> words{"on", "off", "unsupported", "needs_setup", "failed"};
};

template <> struct Record<protect::AppliedItem> {
    using R = protect::AppliedItem;
    static constexpr std::string_view name = "AppliedItem";
    static constexpr auto members = json::members(required("id", &R::id), required("state", &R::state),
                                                  defaulted("detail", &R::detail, SkipIfEmpty));
};

template <> struct Record<protect::ProtectionReport> {
    using R = protect::ProtectionReport;
    static constexpr std::string_view name = "ProtectionReport";
    static constexpr auto members = json::members(required("version", &R::version), required("items", &R::items));
};

template <> struct Record<protect::ProtectorStatus> {
    using R = protect::ProtectorStatus;
    static constexpr std::string_view name = "ProtectorStatus";
    static constexpr auto members =
        json::members(required("present", &R::present), required("kind", &R::kind), required("version", &R::version),
                      optional_in_object("tier", &R::tier), required("policy_version", &R::policy_version),
                      required("level", &R::level), required("needs", &R::needs));
};

} // namespace omba::json
