#pragma once

// "settings.json": the Davidudu's approved copy of the governed settings, kept
// as the JSON value that was proposed.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"

namespace omba::davidudu {

struct Approved {
    json::Value settings;                   // null until the first approval
    uint64_t version = 0;                   // approvals so far
    std::string hash;                       // `hash_settings_value` of `settings`
    std::optional<uint64_t> policy_version; // of the last settings that came from the household

    /// Takes `proposed` as the approved copy: the household's policy version
    /// from a proposal whose "source" is "cloud", the proposal's own members
    /// stripped, the hash, one more approval.
    void approve(const json::Value& proposed);

    bool operator==(const Approved&) const = default;
};

/// `value` without the top-level members "source" and "policy_version" that a
/// proposal carries beside the settings; anything but an object is copied whole.
json::Value strip_proposal_members(const json::Value& value);

/// SHA-256 of the settings' canonical text, 64 lowercase hexadecimal digits:
/// for governed settings, the same text as `GovernedSettings::hash`.
std::string hash_settings_value(const json::Value& settings);

} // namespace omba::davidudu

namespace omba::json {

template <> struct Record<davidudu::Approved> {
    using R = davidudu::Approved;
    static constexpr std::string_view name = "Approved";
    static constexpr auto members =
        json::members(defaulted("settings", &R::settings), defaulted("version", &R::version),
                      defaulted("hash", &R::hash), optional("policy_version", &R::policy_version));
};

} // namespace omba::json
