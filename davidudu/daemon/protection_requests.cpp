// The protection policy in force and the approved copy of the governed
// settings: the Duvire may tighten either on its own; weakening them takes a
// gate ticket, or the household when it governs the device.

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/json/json.h"
#include "davidudu/common/approved.h"
#include "davidudu/daemon/requests.h"
#include "governed/governed_settings.h"
#include "governed/vocabulary.h"
#include "wire/envelope.h"

namespace omba::davidudu::daemon {

namespace {

// The household's policy version a proposal carries; anything but a
// non-negative integer counts as 0.
uint64_t household_version(const json::Value& settings) {
    const json::Value* version = settings.find("policy_version");
    return version && version->type() == json::Value::Type::Unsigned ? version->as_unsigned() : 0;
}

bool from_household(const json::Value& settings) {
    const json::Value* source = settings.find("source");
    return source && source->is_string() && source->as_string() == "cloud";
}

// Whether one top-level key may change from `before` to `after` (either may
// be absent) without weakening the settings.
bool change_allowed(std::string_view key, const json::Value* before, const json::Value* after) {
    if (key == "source" || key == "settings_version" || key == "policy_version")
        return true;
    if (key == "protection") {
        if (!after)
            return false;
        Result<protect::ProtectionPolicy> proposed = json::read_value<protect::ProtectionPolicy>(*after);
        if (!proposed)
            return false;
        if (!before)
            return true;
        Result<protect::ProtectionPolicy> current = json::read_value<protect::ProtectionPolicy>(*before);
        return current && !current->loosened_by(*proposed);
    }
    if (!before || !after)
        return false;
    if (key == "strictness") {
        Result<governed::Firmness> current = json::read_value<governed::Firmness>(*before);
        Result<governed::Firmness> proposed = json::read_value<governed::Firmness>(*after);
        return current && proposed && *proposed >= *current;
    }
    if (key == "firmness") {
        auto number = [](const json::Value& v) {
            switch (v.type()) {
            case json::Value::Type::Unsigned:
                return static_cast<double>(v.as_unsigned());
            case json::Value::Type::Signed:
                return static_cast<double>(v.as_signed());
            default:
                return v.as_double();
            }
        };
        return before->is_number() && after->is_number() && number(*after) >= number(*before);
    }
    return false;
}

bool loosened_key_by_key(const json::Value& approved, const json::Value& proposed) {
    if (!approved.is_object() || !proposed.is_object())
        return true;
    // Both objects keep their keys sorted: walk them side by side.
    const json::Object& a = approved.as_object();
    const json::Object& p = proposed.as_object();
    auto ai = a.begin();
    auto pi = p.begin();
    while (ai != a.end() || pi != p.end()) {
        const json::Value* before = nullptr;
        const json::Value* after = nullptr;
        std::string_view key;
        if (pi == p.end() || (ai != a.end() && ai->first < pi->first)) {
            key = ai->first;
            before = &(ai++)->second;
        } else if (ai == a.end() || pi->first < ai->first) {
            key = pi->first;
            after = &(pi++)->second;
        } else {
            key = ai->first;
            before = &(ai++)->second;
            after = &(pi++)->second;
        }
        if (before && after && *before == *after)
            continue;
        if (!change_allowed(key, before, after))
            return true;
    }
    return false;
}

// The reply to an accepted proposal carries the settings back, as every later
// "settings" reply does: what that reply could not carry on one line (whatever
// the request's number) is refused before anything is stored.
std::optional<std::string> reply_too_large(const Approved& approved, const json::Value& proposed) {
    Approved candidate = approved;
    candidate.approve(proposed);
    const wire::DaviduduToApp reply =
        wire::reply::Settings{std::move(candidate.settings), candidate.version, std::move(candidate.hash)};
    Result<std::string> line = wire::encode_reply(std::numeric_limits<uint64_t>::max(), reply);
    if (line.ok())
        return std::nullopt;
    return std::move(line).error().message;
}

} // namespace

wire::DaviduduToApp settings_reply(const DaviduduState& state) {
    return wire::reply::Settings{state.approved.settings, state.approved.version, state.approved.hash};
}

std::optional<protect::ProtectionPolicy> policy_from_value(const Approved& approved) {
    const json::Value* protection = approved.settings.find("protection");
    if (!protection)
        return std::nullopt;
    Result<protect::ProtectionPolicy> policy = json::read_value<protect::ProtectionPolicy>(*protection);
    if (!policy)
        return std::nullopt;
    return std::move(*policy);
}

bool settings_loosened(const json::Value& approved, const json::Value& proposed) {
    Result<governed::GovernedSettings> current = json::read_value<governed::GovernedSettings>(approved);
    Result<governed::GovernedSettings> wanted = json::read_value<governed::GovernedSettings>(proposed);
    if (current && wanted)
        return current->loosened_by(*wanted);
    return loosened_key_by_key(approved, proposed);
}

namespace handlers {

wire::DaviduduToApp apply_protection(DaviduduState& state, wire::request::ApplyProtection request, int64_t now_ms) {
    const protect::ProtectionPolicy& current = state.policy;
    if (request.policy.version < current.version)
        return wire::reply::Report{state.report};
    if (current.loosened_by(request.policy)) {
        if (state.gate.cloud_governed) {
            if (!state.household_policy || state.household_policy->loosened_by(request.policy)) {
                state.kick_seat();
                return error_reply(wire::code::kManaged, "this device follows its household's protection; the "
                                                         "davidudu reads it from the Portal itself");
            }
        } else {
            const std::optional<protect::ProtectionPolicy> approved = policy_from_value(state.approved);
            if (!approved || !(*approved == request.policy))
                if (gate::Refusal refusal = take_ticket(state, request.ticket, "loosen_protection", now_ms))
                    return error_reply(*refusal);
        }
    }
    state.policy = std::move(request.policy);
    state.save_policy();
    state.refresh();
    return wire::reply::Report{state.report};
}

wire::DaviduduToApp propose_settings(DaviduduState& state, wire::request::ProposeSettings request, int64_t now_ms) {
    if (std::optional<std::string> too_large = reply_too_large(state.approved, request.settings))
        return error_reply_owned(wire::code::kBadRequest,
                                 "these settings are too large to approve: their reply would be " + *too_large);
    if (!state.approved.hash.empty()) {
        if (from_household(request.settings)) {
            if (state.approved.policy_version && household_version(request.settings) <= *state.approved.policy_version)
                return error_reply(wire::code::kStale, "an older household policy than the one in force");
            if (!state.gate.cloud_governed)
                return error_reply(wire::code::kGated, "this device is not managed by a household");
        } else {
            const json::Value proposed = strip_proposal_members(request.settings);
            if (hash_settings_value(proposed) == state.approved.hash)
                return settings_reply(state);
            if (settings_loosened(strip_proposal_members(state.approved.settings), proposed))
                if (gate::Refusal refusal = take_ticket(state, request.ticket, "settings", now_ms))
                    return error_reply(*refusal);
        }
    }
    state.save_settings(request.settings);
    return settings_reply(state);
}

} // namespace handlers

} // namespace omba::davidudu::daemon
