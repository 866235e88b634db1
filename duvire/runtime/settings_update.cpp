// The person's edits of the settings: what an edit may not do, the checks of
// the on-device models an on-device choice needs, the governed part handed to
// the settings authority and the rest stored here.

#include <algorithm>

#include "base/text/white_space.h"
#include "duvire/config/governed.h"
#include "duvire/runtime/duvire.h"

namespace omba::runtime {

namespace {

constexpr std::string_view kSetupReset = "Completed setup cannot be reset by a settings edit.";
constexpr std::string_view kLiveTextNeeded = "Adaptive mode requires live screen text.";
constexpr std::string_view kPortalFirst = "Choose on-device protection in the Portal first.";
constexpr std::string_view kManaged = "managed: these settings are managed in the Omba portal";
constexpr std::string_view kBuiltInOnly = "On-device checks require a built-in model with online backup off.";
constexpr std::string_view kGuidelineAndScreens =
    "On-device checks need an active guideline and screen checks every five seconds or faster.";
constexpr std::string_view kLiveTextFast =
    "Adaptive mode requires live screen text and a text interval of one second or less.";
constexpr std::string_view kProfileChanged = "Your profile changed. Review the new settings first.";
constexpr std::string_view kNoOnDevice = "the on-device models are not part of this build";

constexpr std::string_view kClassifierModel = "zureduzirad-ed-a1";
constexpr std::string_view kLoosenAction = "loosen_settings";
constexpr uint64_t kSlowestScreenCheckSecs = 5;
constexpr uint64_t kSlowestLiveTextMs = 1000;

bool is_text_model(std::string_view id) {
    return std::find(std::begin(config::kOnDeviceModels), std::end(config::kOnDeviceModels), id) !=
           std::end(config::kOnDeviceModels);
}

bool paired(const config::DuvireConfig& c) { return c.cloud_governed(); }

bool delivered(const config::DuvireConfig& c) { return c.cloud_policy && c.cloud_policy->decider_delivered; }

bool on_device(const config::DuvireConfig& c) { return c.decider.provider == config::DeciderProvider::Local; }

bool holds_governed(const config::ConfigPatch& p) {
    return p.intention || p.strictness || p.decider || p.llm.kind != config::LlmChange::Kind::Absent || p.llm_mode ||
           p.cadence || p.ladder || p.allow_message || p.capture_keystrokes || p.sites || p.protection ||
           p.data_collection;
}

// A `device_package` is a switch between the text models a household
// delivered to a paired Duvire, and nothing else may ride along.
bool takes_device_package(const config::DuvireConfig& c, const config::ConfigPatch& p) {
    return paired(c) && on_device(c) && delivered(c) && is_text_model(c.decider.model) &&
           is_text_model(*p.device_package) && !holds_governed(p);
}

// The on-device decider of `next` asks nothing of the network, and the
// model of a non-adaptive one is the classifier.
Status built_in_offline(const config::DuvireConfig& next) {
    const config::DeciderConfig& d = next.decider;
    const bool offline = next.judges_on_device() && d.send_screenshot && text::is_blank(d.endpoint) &&
                         text::is_blank(d.api_key) && next.llm_mode != config::LlmMode::Unsure;
    if (!offline || (!next.adaptive() && d.model != kClassifierModel))
        return Error(std::string(kBuiltInOnly));
    return ok();
}

Status watches_enough(const config::DuvireConfig& next) {
    const config::Cadence& cadence = next.cadence;
    if (!cadence.screen_check || cadence.screen_check_secs > kSlowestScreenCheckSecs ||
        text::is_blank(next.intention))
        return Error(std::string(kGuidelineAndScreens));
    if (next.adaptive() && (!next.a11y_text || !next.a11y_live || cadence.text_check_ms > kSlowestLiveTextMs))
        return Error(std::string(kLiveTextFast));
    return ok();
}

// The patch's local fields, for the store's own edit.
config::ConfigPatch local_part(const config::ConfigPatch& p) {
    config::ConfigPatch local;
    local.setup_complete = p.setup_complete;
    local.a11y_text = p.a11y_text;
    local.a11y_live = p.a11y_live;
    local.battery_saver = p.battery_saver;
    return local;
}

bool battery_saver_only(const config::ConfigPatch& p) {
    return !holds_governed(p) && !p.device_package && !p.setup_complete && !p.a11y_text && !p.a11y_live;
}

// The values the governed part does not carry. A key goes back only to the
// provider and trimmed endpoint it was typed for, even when another writer
// changed the decider since the authority stored it.
Status store_ungoverned(const config::DuvireConfig& next, config::DuvireConfig& stored) {
    const auto same_place = [](const auto& a, const auto& b) {
        return a.provider == b.provider && text::trim(a.endpoint) == text::trim(b.endpoint);
    };
    if (same_place(stored.decider, next.decider))
        stored.decider.api_key = next.decider.api_key;
    if (stored.llm && next.llm) {
        if (same_place(*stored.llm, *next.llm))
            stored.llm->api_key = next.llm->api_key;
        stored.llm->output = next.llm->output;
        stored.llm->thinking = next.llm->thinking;
    }
    return ok();
}

} // namespace

Status Duvire::check_on_device(const std::string& model_id) const {
    const OnDeviceChecks& checks = m_options.on_device_checks;
    OMBA_TRY(checks.classifier ? checks.classifier(m_dir) : Error(std::string(kNoOnDevice)));
    if (model_id == kClassifierModel)
        return ok();
    return checks.text_model ? checks.text_model(m_dir, model_id) : Error(std::string(kNoOnDevice));
}

Status Duvire::check_text_model(const std::string& model_id, std::string_view rule,
                                std::vector<OnDeviceChecks::Held>& held) const {
    const OnDeviceChecks& checks = m_options.on_device_checks;
    if (!checks.load_text_model || !checks.validate_rule)
        return Error(std::string(kNoOnDevice));
    held.push_back(OMBA_TRY(checks.load_text_model(m_dir, model_id)));
    return checks.validate_rule(m_dir, model_id, rule);
}

Result<config::DuvireConfig> Duvire::update_settings(config::ConfigPatch patch,
                                                     std::optional<access::GateTicket> ticket) {
    const config::DuvireConfig cur = config();
    const bool governed = holds_governed(patch);
    // Models loaded by the checks stay loaded until the re-arm below has
    // taken them again.
    std::vector<OnDeviceChecks::Held> held;

    // 1. Setup guard.
    if (cur.setup_complete && patch.setup_complete == false)
        return Error(std::string(kSetupReset));
    // 2. Live-text guard, whatever else the patch changes: an on-device text
    // model the settings may use is an adaptive decider.
    if (cur.adaptive() && (patch.a11y_text == false || patch.a11y_live == false))
        return Error(std::string(kLiveTextNeeded));
    // 3. The on-device model a device package or the end of setup relies on.
    std::optional<std::string> to_validate;
    if (patch.device_package) {
        if (!takes_device_package(cur, patch))
            return Error(std::string(kPortalFirst));
        to_validate = *patch.device_package;
    } else if (patch.setup_complete == true && cur.judges_on_device() && !governed) {
        to_validate = cur.decider.model;
    }
    if (to_validate) {
        if (cur.adaptive())
            OMBA_TRY(check_text_model(*to_validate, cur.intention, held));
        OMBA_TRY(check_on_device(*to_validate));
    }

    if (governed) {
        // 4. A household governs a paired Duvire's settings.
        if (paired(cur))
            return Error(std::string(kManaged));
        // 5. What the settings would become.
        config::DuvireConfig next = cur;
        config::ConfigPatch(patch).apply(next);
        if (on_device(next)) {
            OMBA_TRY(built_in_offline(next));
            OMBA_TRY(watches_enough(next));
            if (next.adaptive())
                OMBA_TRY(check_text_model(next.decider.model, next.intention, held));
            OMBA_TRY(check_on_device(next.decider.model));
        }
        // 6. The authority decides on the governed part; a gate that gives
        // no ticket leaves that decision to it.
        if (!ticket) {
            Result<access::GateTicket> consent = gate()->ticket_for(kLoosenAction);
            if (consent.ok())
                ticket = std::move(consent).value();
        }
        OMBA_TRY(authority()->propose(config::governed_from_config(next), ticket));
        OMBA_TRY(m_config->update([&](config::DuvireConfig& stored) { return store_ungoverned(next, stored); }));
    }

    // 7. The local fields, and the guarded switch of the delivered model.
    const std::optional<config::CloudPolicyMeta> policy_seen = cur.cloud_policy;
    config::DuvireConfig stored = OMBA_TRY(m_config->update([&](config::DuvireConfig& c) -> Status {
        if (patch.device_package) {
            const bool unchanged = paired(c) && on_device(c) && delivered(c) && is_text_model(c.decider.model) &&
                                   c.cloud_policy == policy_seen;
            if (!unchanged)
                return Error(std::string(kProfileChanged));
            c.decider.model = *patch.device_package;
        }
        local_part(patch).apply(c);
        return ok();
    }));

    // 8. A new chain and engine, except for a battery-saver switch.
    if (!battery_saver_only(patch))
        (void)rearm();
    // 9.
    return stored;
}

} // namespace omba::runtime
