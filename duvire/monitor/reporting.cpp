// What a monitor pass hands outward: the preview frame, the sensing payload,
// the verdict event and the household reports.

#include <fmt/format.h>

#include "base/json/json.h"
#include "duvire/monitor/monitor_text.h"
#include "duvire/monitor/pass_internal.h"
#include "inference/frame_jpeg.h"

namespace omba::monitor::pass {

namespace {

constexpr uint32_t kPreviewWidth = 640;

json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value();
}

uint8_t incident_level(const protect::Intervention& shown) {
    return std::visit(
        [](const auto& kind) -> uint8_t {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, protect::intervention::Message>)
                return 0;
            else if constexpr (std::is_same_v<K, protect::intervention::Nudge>)
                return 1;
            else if constexpr (std::is_same_v<K, protect::intervention::Lock>)
                return 3;
            else
                return 2; // a cover or a hold
        },
        shown);
}

std::string shown_text(const protect::Intervention& shown) {
    return std::visit(
        [](const auto& kind) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, protect::intervention::Hold>)
                return kind.reason;
            else
                return kind.text;
        },
        shown);
}

} // namespace

void store_preview(Context& c, const Pass& pass) {
    if (!c.shared.preview_enabled.load() || pass.frames.empty())
        return;
    const platform::Frame& first = pass.frames.front();
    engine::RawCapture capture;
    capture.pixels = first.rgba;
    capture.width = first.width;
    capture.height = first.height;
    capture.captured_at = pass.now_ms;
    Result<std::string> jpeg = inference::byok_http::frame_to_jpeg_b64_at(capture, kPreviewWidth);
    if (!jpeg.ok())
        return;
    json::Object frame;
    frame.set("at_ms", json::Value(pass.now_ms));
    frame.set("jpeg", json::Value(fmt::format("data:image/jpeg;base64,{}", *jpeg)));
    frame.set("state", json::Value(pass.frame_state));
    auto preview = c.shared.preview.lock();
    if (!preview.poisoned())
        *preview = json::Value(std::move(frame));
}

void send_signal_payload(Context& c, const Pass& pass, const sensing::SensedSignal& signal) {
    json::Object payload;
    payload.set("a11y_changed", json::Value(pass.text_changed));
    payload.set("a11y_chars", json::Value(pass.a11y_chars));
    payload.set("app_id", pass.focus ? optional_text(pass.focus->app_id) : json::Value());
    payload.set("displays", json::Value(static_cast<uint64_t>(pass.captures.size())));
    payload.set("frame", json::Value(pass.frame_state));
    payload.set("judged", json::Value(c.host.engine_armed()));
    Result<json::Value> signal_json = signal.to_json();
    payload.set("signal", signal_json.ok() ? std::move(*signal_json) : json::Value());
    payload.set("site", optional_text(pass.site_label));
    payload.set("typed_chars", json::Value(pass.typed_chars));
    c.sink.signal(json::Value(std::move(payload)));
    auto status = c.shared.status.lock();
    if (!status.poisoned()) {
        status->last_signal_ms = pass.now_ms;
        status->frames_attached = c.state.shots;
    }
}

void report_event(Context& c, Pass& pass) {
    const engine::EngineEvent& event = *pass.event;
    const bool applied = event.intervention.applied;
    const bool raised = event.intervention.rung > 0;
    // 4.1 The incident.
    if (raised && applied && pass.shown)
        c.host.report_incident(shown_text(*pass.shown), incident_level(*pass.shown), pass.now_ms);
    // 4.2 Screenshots for the timeline; 4.3 the timeline.
    std::optional<TimelineShots> shots;
    if (raised && pass.shown && applied && event.timeline_seq && !pass.captures.empty())
        shots = TimelineShots{*event.timeline_seq, pass.captures};
    if (shots || !pass.entries.empty())
        c.host.report_timeline(pass.engine_id, std::move(pass.entries), std::move(shots));
    pass.entries.clear();
    // 5. The verdict event.
    json::Value value = event_value(event);
    if (value.is_object()) {
        json::Object& out = value.as_object();
        out.set("actuated", json::Value(applied && pass.shown.has_value()));
        out.set("kind", json::Value("verdict"));
        out.set("shown", pass.shown ? json::to_value(*pass.shown) : json::Value());
        out.set("tier", json::Value(tier_name(c.device.enforcer->tier())));
    }
    c.sink.intervention(value);
}

} // namespace omba::monitor::pass
