#include "duvire/config/redacted.h"

#include "base/json/json.h"
#include "base/text/white_space.h"
#include "duvire/config/governed.h"

namespace omba::config {

namespace {

// The decider reaches the household's relay, not the service itself, while a
// seat is present, unless the on-device model decides with what the
// household's policy delivered.
bool relayed(const DuvireConfig& config) {
    if (!config.seat)
        return false;
    return !(config.decider.provider == DeciderProvider::Local && config.cloud_policy &&
             config.cloud_policy->decider_delivered);
}

json::Value decider_view(const DuvireConfig& config) {
    json::Object out;
    out.set("provider", json::to_value(config.decider.provider));
    out.set("model", json::Value(config.decider.model_id()));
    out.set("endpoint", json::Value(config.decider.endpoint));
    out.set("send_screenshot", json::Value(config.decider.send_screenshot));
    out.set("has_api_key", json::Value(!text::is_blank(config.decider.api_key)));
    out.set("api_key", json::Value(""));
    out.set("configured", json::Value(config.decider_configured()));
    out.set("relayed", json::Value(relayed(config)));
    return json::Value(std::move(out));
}

json::Value llm_view(const std::optional<ByokConfig>& llm) {
    if (!llm)
        return json::Value();
    ByokConfig shown = *llm;
    shown.api_key.clear();
    json::Value out = json::to_value(shown);
    out.as_object().set("has_api_key", json::Value(!text::is_blank(llm->api_key)));
    return out;
}

json::Value seat_view(const std::optional<SeatConfig>& seat) {
    if (!seat)
        return json::Value();
    json::Object out;
    out.set("convex_url", json::Value(seat->convex_url));
    out.set("seat_id", json::Value(seat->seat_id));
    out.set("garden_name", json::Value(seat->garden_name));
    out.set("paired", json::Value(seat->paired()));
    return json::Value(std::move(out));
}

json::Value policy_view(const std::optional<CloudPolicyMeta>& policy) {
    if (!policy)
        return json::Value();
    // The record writes an absent optional as null, so all eight keys show.
    return json::to_value(*policy);
}

} // namespace

json::Value redacted(const DuvireConfig& config) {
    const bool configured = config.decider_configured();
    const bool judge_configured =
        configured || (config.llm_mode == LlmMode::Unsure && config.llm && config.llm->validate().ok());
    json::Object out;
    out.set("version", json::Value(config.version));
    out.set("setup_complete", json::Value(config.setup_complete));
    out.set("intention", json::Value(config.intention));
    out.set("strictness", json::to_value(config.strictness));
    out.set("decider", decider_view(config));
    out.set("llm", llm_view(config.llm));
    out.set("llm_mode", json::to_value(config.llm_mode));
    out.set("cadence", json::to_value(config.cadence));
    out.set("ladder", json::to_value(config.ladder));
    out.set("allow_message", json::Value(config.allow_message));
    out.set("capture_keystrokes", json::Value(config.capture_keystrokes));
    out.set("sites", json::to_value(config.sites));
    out.set("protection", json::to_value(config.protection));
    out.set("data_collection", json::to_value(config.data_collection));
    out.set("a11y_text", json::Value(config.a11y_text));
    out.set("a11y_live", json::Value(config.a11y_live));
    out.set("battery_saver", json::Value(config.battery_saver));
    out.set("has_password", json::Value(config.password.has_value()));
    out.set("has_sentence", json::Value(config.sentence.has_value()));
    out.set("access", json::to_value(config.access));
    out.set("governance", json::Value(config.cloud_governed() ? "cloud" : "self"));
    out.set("cloud_policy", policy_view(config.cloud_policy));
    out.set("seat", seat_view(config.seat));
    out.set("settings_hash", json::Value(governed_from_config(config).hash()));
    out.set("judge_configured", json::Value(judge_configured));
    return json::Value(std::move(out));
}

} // namespace omba::config
