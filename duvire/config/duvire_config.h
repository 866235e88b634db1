#pragma once

// The Duvire's whole settings record, kept in "duvire.json". Every part of
// the Duvire works on its own deep copy; edits are plain field assignments
// saved through the settings store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "access/access_settings.h"
#include "access/password_record.h"
#include "duvire/config/judging_settings.h"
#include "duvire/config/seat_config.h"
#include "duvire/config/vocabulary.h"
#include "protect/protection_policy.h"

namespace omba::config {

/// The on-device text decision models a decider may name.
inline constexpr std::string_view kOnDeviceModels[] = {"mirel-1.5-0.8b", "mirel-1.5-2b", "mirel-1.5-4b"};

struct DuvireConfig {
    uint32_t version = 1; // every save writes 1
    bool setup_complete = false;
    std::string intention;
    Firmness strictness = Firmness::Firm;
    DeciderConfig decider;
    std::optional<ByokConfig> llm;
    LlmMode llm_mode = LlmMode::Off;
    Cadence cadence;
    LadderSettings ladder;
    bool allow_message = true;
    bool capture_keystrokes = false;
    SiteRules sites;
    protect::ProtectionPolicy protection;
    DataCollection data_collection = DataCollection::Interventions;
    bool a11y_text = true;
    bool a11y_live = true;
    bool battery_saver = false;
    access::AccessSettings access;
    std::optional<access::PasswordRecord> password;
    std::optional<access::PasswordRecord> sentence;
    std::optional<std::string> sentence_text; // the pass-sentence as written, words joined by single spaces
    std::optional<SeatConfig> seat;
    std::optional<CloudPolicyMeta> cloud_policy;

    /// The default record: version 1, nothing personal, no seat, no policy.
    static DuvireConfig defaults() { return {}; }

    /// The language-model setting when it is in force: no seat, an off-device
    /// decider, mode "unsure" and a setting that validates. Points into this record.
    const ByokConfig* llm_active() const;
    /// Governed by a household: a seat that is paired.
    bool cloud_governed() const;
    /// The decider needs nothing more from the person.
    bool decider_configured() const;
    /// The decider is on the device and no seat stands in its way: either no
    /// seat is paired or the household delivered that decider.
    bool judges_on_device() const;
    /// The on-device text decision model is the decider.
    bool adaptive() const;

    bool operator==(const DuvireConfig&) const = default;
};

} // namespace omba::config

namespace omba::json {

template <>
struct Record<config::DuvireConfig> {
    using C = config::DuvireConfig;
    static constexpr std::string_view name = "DuvireConfig";
    static constexpr auto members = json::members(
        defaulted("version", &C::version), defaulted("setup_complete", &C::setup_complete),
        defaulted("intention", &C::intention), defaulted("strictness", &C::strictness),
        defaulted("decider", &C::decider), optional("llm", &C::llm, SkipIfNone), defaulted("llm_mode", &C::llm_mode),
        defaulted("cadence", &C::cadence), defaulted("ladder", &C::ladder),
        defaulted("allow_message", &C::allow_message), defaulted("capture_keystrokes", &C::capture_keystrokes),
        defaulted("sites", &C::sites), defaulted("protection", &C::protection),
        defaulted("data_collection", &C::data_collection), defaulted("a11y_text", &C::a11y_text),
        defaulted("a11y_live", &C::a11y_live), defaulted("battery_saver", &C::battery_saver),
        defaulted("access", &C::access), optional("password", &C::password, SkipIfNone),
        optional("sentence", &C::sentence, SkipIfNone), optional("sentence_text", &C::sentence_text, SkipIfNone),
        optional("seat", &C::seat, SkipIfNone), optional("cloud_policy", &C::cloud_policy, SkipIfNone));

    /// What a missing member reads as: the default record, except that a
    /// missing "version" reads as 0.
    static config::DuvireConfig make_default() {
        config::DuvireConfig config;
        config.version = 0;
        return config;
    }
};

} // namespace omba::json
