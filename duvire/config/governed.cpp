#include "duvire/config/governed.h"

#include "base/text/white_space.h"

namespace omba::config {

namespace {

std::string trimmed(std::string_view text) {
    return std::string(text::trim(text));
}

} // namespace

GovernedSettings governed_from_config(const DuvireConfig& config) {
    GovernedSettings out;
    out.intention = trimmed(config.intention);
    out.strictness = config.strictness;
    out.decider = GovernedDecider{config.decider.provider, config.decider.model_id(), trimmed(config.decider.endpoint),
                                  config.decider.send_screenshot};
    out.llm_mode = config.llm_mode;
    if (config.llm)
        out.llm = GovernedLlm{config.llm->provider, config.llm->model, trimmed(config.llm->endpoint)};
    out.cadence = config.cadence;
    out.ladder = config.ladder;
    out.allow_message = config.allow_message;
    out.capture_keystrokes = config.capture_keystrokes;
    out.sites = config.sites;
    out.protection = config.protection;
    out.data_collection = config.data_collection;
    return out;
}

void apply_governed(const GovernedSettings& settings, DuvireConfig& config) {
    config.intention = settings.intention;
    config.strictness = settings.strictness;

    DeciderConfig& stored = config.decider;
    if (stored.provider != settings.decider.provider ||
        text::trim(stored.endpoint) != text::trim(settings.decider.endpoint))
        stored.api_key.clear();
    stored.provider = settings.decider.provider;
    stored.model = settings.decider.model;
    stored.endpoint = settings.decider.endpoint;
    stored.send_screenshot = settings.decider.send_screenshot;

    config.llm_mode = settings.llm_mode;
    if (!settings.llm) {
        config.llm.reset();
    } else {
        ByokConfig base;
        if (config.llm && config.llm->provider == settings.llm->provider) {
            base = *config.llm;
            if (text::trim(base.endpoint) != text::trim(settings.llm->endpoint))
                base.api_key.clear();
        }
        base.provider = settings.llm->provider;
        base.model = settings.llm->model;
        base.endpoint = settings.llm->endpoint;
        config.llm = std::move(base);
    }

    config.cadence = settings.cadence;
    config.ladder = settings.ladder;
    config.allow_message = settings.allow_message;
    config.capture_keystrokes = settings.capture_keystrokes;
    config.sites = settings.sites;
    config.protection = settings.protection;
    config.data_collection = settings.data_collection;
}

} // namespace omba::config
