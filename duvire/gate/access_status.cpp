#include "duvire/gate/access_status.h"

#include "access/schedule_windows.h"
#include "access/sentence.h"
#include "base/json/json.h"
#include "base/saturating.h"
#include "duvire/gate/local_gate.h"

namespace omba::gate {

namespace {

json::Value optional_ms(std::optional<std::int64_t> ms) {
    return ms ? json::Value(*ms) : json::Value();
}

json::Value delayed_view(const access::AccessSettings& access, std::optional<std::int64_t> requested,
                         std::int64_t now) {
    std::optional<std::int64_t> opens;
    std::optional<std::int64_t> expires;
    if (requested) {
        const std::int64_t o = saturating_add(*requested, saturating_minutes_ms(access.delay_mins));
        const std::int64_t e = saturating_add(o, saturating_minutes_ms(access.window_mins));
        if (now < e) {
            opens = o;
            expires = e;
        }
    }
    const bool active = expires.has_value();
    json::Object out;
    out.set("enabled", json::Value(access.delayed_enabled));
    out.set("delay_mins", json::Value(access.delay_mins));
    out.set("window_mins", json::Value(access.window_mins));
    out.set("requested_at_ms", active ? json::Value(*requested) : json::Value());
    out.set("opens_at_ms", optional_ms(opens));
    out.set("expires_at_ms", optional_ms(expires));
    out.set("window_open", json::Value(active && now >= *opens));
    return json::Value(std::move(out));
}

json::Value schedule_view(const access::AccessSettings& access, std::int64_t now, const access::LocalZone& zone) {
    access::ScheduleWindows windows;
    if (access.scheduled_enabled)
        windows = access::schedule_windows(access.schedules, now, zone);
    json::Object out;
    out.set("enabled", json::Value(access.scheduled_enabled));
    out.set("open", json::Value(windows.open));
    out.set("next_start_ms", optional_ms(windows.start_ms));
    out.set("next_end_ms", optional_ms(windows.end_ms));
    return json::Value(std::move(out));
}

json::Value cloud_view(const config::DuvireConfig& settings) {
    if (!settings.cloud_governed())
        return json::Value();
    const std::optional<config::CloudPolicyMeta>& policy = settings.cloud_policy;
    json::Object out;
    out.set("garden_name", json::Value(settings.seat->garden_name));
    out.set("seat_id", json::Value(settings.seat->seat_id));
    out.set("allow_local_pause", json::Value(policy && policy->allow_local_pause));
    out.set("policy_version", policy ? json::Value(policy->version) : json::Value());
    out.set("policy_applied_at_ms", optional_ms(policy ? policy->applied_at_ms : std::nullopt));
    return json::Value(std::move(out));
}

} // namespace

json::Value status_value(const config::DuvireConfig& settings, const access::GateState& state,
                         std::optional<std::int64_t> delayed_requested_at, const Clock& clock,
                         const access::LocalZone& zone) {
    const std::int64_t now = clock.now_ms();
    const bool cloud = settings.cloud_governed();
    json::Array methods;
    for (const std::string& method : state.methods)
        methods.emplace_back(method);
    json::Value words;
    if (settings.sentence && settings.sentence_text) {
        json::Array list;
        for (std::string& word : access::sentence_display_words(*settings.sentence_text))
            list.emplace_back(std::move(word));
        words = json::Value(std::move(list));
    }
    json::Object out;
    out.set("governance", json::Value(cloud ? "cloud" : "self"));
    out.set("protected", json::Value(!cloud && gate_guarded(settings)));
    out.set("unlocked", json::Value(state.open_until_ms.has_value()));
    out.set("unlocked_until_ms", optional_ms(state.open_until_ms));
    out.set("locked_out_until_ms", optional_ms(state.locked_out_until_ms));
    out.set("session_ms", json::Value(kSessionMs));
    out.set("settings", json::to_value(settings.access));
    out.set("methods", json::Value(std::move(methods)));
    out.set("has_password", json::Value(settings.password.has_value()));
    out.set("has_sentence", json::Value(settings.sentence.has_value()));
    out.set("sentence_words", std::move(words));
    out.set("delayed", delayed_view(settings.access, delayed_requested_at, now));
    out.set("schedule", schedule_view(settings.access, now, zone));
    out.set("cloud", cloud_view(settings));
    return json::Value(std::move(out));
}

} // namespace omba::gate
