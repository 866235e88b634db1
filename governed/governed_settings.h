#pragma once

// The part of the Duvire's settings that whoever governs it decides: the
// household for a paired seat, otherwise the person's own access gate. It
// carries no secrets and nothing that concerns only the device. Both programs
// read it, weigh a proposal against the copy in force, and hash it alike.

#include <optional>
#include <string>

#include "base/json/json.h"
#include "governed/site_rules.h"
#include "governed/vocabulary.h"
#include "protect/protection_policy.h"

namespace omba::governed {

/// The decision-service choice without its API key.
struct GovernedDecider {
    DeciderProvider provider = DeciderProvider::Vintora;
    std::string model;
    std::string endpoint;
    bool send_screenshot = true;

    bool operator==(const GovernedDecider&) const = default;
};

/// The person's own language-model choice without its key and tuning.
struct GovernedLlm {
    std::string provider; // as stored, not a closed list
    std::string model;
    std::string endpoint;

    bool operator==(const GovernedLlm&) const = default;
};

struct GovernedSettings {
    std::string intention;
    Firmness strictness = Firmness::Firm;
    GovernedDecider decider;
    LlmMode llm_mode = LlmMode::Off;
    std::optional<GovernedLlm> llm; // absent, null, or left off the end of the array form: none
    Cadence cadence;
    LadderSettings ladder;
    bool allow_message = true;
    bool capture_keystrokes = false;
    SiteRules sites;
    protect::ProtectionPolicy protection;
    DataCollection data_collection = DataCollection::Interventions;

    /// Whether `proposed` weakens this subset (the one in force) in any
    /// respect; intervals are compared at their effective, clamped values.
    bool loosened_by(const GovernedSettings& proposed) const;

    /// The canonical JSON text of the twelve-key object ("llm" null when none).
    std::string canonical_json() const;
    /// SHA-256 of the canonical text, 64 lowercase hexadecimal digits.
    std::string hash() const;

    bool operator==(const GovernedSettings&) const = default;
};

} // namespace omba::governed

namespace omba::json {

template <> struct Record<governed::GovernedDecider> {
    using D = governed::GovernedDecider;
    static constexpr std::string_view name = "GovernedDecider";
    static constexpr auto members =
        json::members(required("provider", &D::provider), required("model", &D::model),
                      defaulted("endpoint", &D::endpoint), required("send_screenshot", &D::send_screenshot));
};

template <> struct Record<governed::GovernedLlm> {
    using L = governed::GovernedLlm;
    static constexpr std::string_view name = "GovernedLlm";
    static constexpr auto members = json::members(required("provider", &L::provider), required("model", &L::model),
                                                  defaulted("endpoint", &L::endpoint));
};

template <> struct Record<governed::GovernedSettings> {
    using G = governed::GovernedSettings;
    static constexpr std::string_view name = "GovernedSettings";
    static constexpr auto members = json::members(
        required("intention", &G::intention), required("strictness", &G::strictness), required("decider", &G::decider),
        required("llm_mode", &G::llm_mode), optional("llm", &G::llm), required("cadence", &G::cadence),
        required("ladder", &G::ladder), required("allow_message", &G::allow_message),
        required("capture_keystrokes", &G::capture_keystrokes), required("sites", &G::sites),
        required("protection", &G::protection), required("data_collection", &G::data_collection));
};

} // namespace omba::json
