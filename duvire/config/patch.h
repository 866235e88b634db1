#pragma once

// A partial update of the settings from the user interface. Every field is
// optional; "llm" has a third state, cleared, for removing the person's own
// language-model setting. Checks (gate tickets, governance, the on-device
// model) belong to the caller; applying only copies.

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "duvire/config/duvire_config.h"

namespace omba::config {

/// The patch's "llm": absent (no change), cleared (JSON null), or a setting.
struct LlmChange {
    enum class Kind : uint8_t { Absent, Cleared, Set };
    Kind kind = Kind::Absent;
    ByokConfig setting; // meaningful only for `Set`

    bool operator==(const LlmChange&) const = default;
};

struct ConfigPatch {
    std::optional<bool> setup_complete;
    std::optional<std::string> intention;
    std::optional<Firmness> strictness;
    std::optional<DeciderConfig> decider;
    LlmChange llm;
    std::optional<LlmMode> llm_mode;
    std::optional<Cadence> cadence;
    std::optional<LadderSettings> ladder;
    std::optional<bool> allow_message;
    std::optional<bool> capture_keystrokes;
    std::optional<SiteRules> sites;
    std::optional<protect::ProtectionPolicy> protection;
    std::optional<DataCollection> data_collection;
    std::optional<bool> a11y_text;
    std::optional<bool> a11y_live;
    std::optional<bool> battery_saver;
    std::optional<std::string> device_package; // checked by the caller, never stored

    /// Copies the present fields into `config`. A blank key keeps the stored
    /// one only for the same provider at the same (trimmed) endpoint, so a
    /// patch cannot send a stored key to another address. Never fails.
    void apply(DuvireConfig& config) &&;

    /// Reads the `patch` argument of "duvire_config_set" from the command's
    /// payload, in object or positional form; refusals carry the bridge's
    /// "invalid args `patch` for command `duvire_config_set`: {}".
    [[nodiscard]] static Result<ConfigPatch> from_command(const json::Value& payload);
};

} // namespace omba::config

namespace omba::json {

template <> struct Codec<config::LlmChange> {
    template <class Source> static Status read(Source& source, config::LlmChange& out) {
        bool is_null = OMBA_TRY(source.take_null());
        if (is_null) {
            out = config::LlmChange{config::LlmChange::Kind::Cleared, {}};
            return ok();
        }
        out.kind = config::LlmChange::Kind::Set;
        return Codec<config::ByokConfig>::read(source, out.setting);
    }
    static void write(Writer& w, const config::LlmChange& v) {
        if (v.kind == config::LlmChange::Kind::Set)
            Codec<config::ByokConfig>::write(w, v.setting);
        else
            w.null();
    }
    static Value to_value(const config::LlmChange& v) {
        return v.kind == config::LlmChange::Kind::Set ? Codec<config::ByokConfig>::to_value(v.setting) : Value();
    }
};

template <> struct Record<config::ConfigPatch> {
    using P = config::ConfigPatch;
    static constexpr std::string_view name = "ConfigPatch";
    // Every member may be missing from an object, but a positional patch
    // holds all seventeen (each may be null).
    static constexpr auto members = json::members(
        optional_in_object("setup_complete", &P::setup_complete), optional_in_object("intention", &P::intention),
        optional_in_object("strictness", &P::strictness), optional_in_object("decider", &P::decider),
        Field<P, config::LlmChange>{"llm", &P::llm, Presence::NoneIfMissingKey, Absent::WriteNull},
        optional_in_object("llm_mode", &P::llm_mode), optional_in_object("cadence", &P::cadence),
        optional_in_object("ladder", &P::ladder), optional_in_object("allow_message", &P::allow_message),
        optional_in_object("capture_keystrokes", &P::capture_keystrokes), optional_in_object("sites", &P::sites),
        optional_in_object("protection", &P::protection), optional_in_object("data_collection", &P::data_collection),
        optional_in_object("a11y_text", &P::a11y_text), optional_in_object("a11y_live", &P::a11y_live),
        optional_in_object("battery_saver", &P::battery_saver),
        optional_in_object("device_package", &P::device_package));
};

} // namespace omba::json
