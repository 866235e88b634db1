// The status record of the page: the monitor's own status, reshaped and
// completed from the settings, the judge trace and the native layer.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/monitor_commands.h"
#include "base/json/json.h"
#include "base/time/clock.h"
#include "duvire/runtime/duvire.h"
#include "inference/trace.h"
#include "native/omba_native.h"

namespace omba::commands::monitor {

namespace {

using json::Object;
using json::Value;

constexpr size_t kOverlayBuffer = 256;

template <class T> Value or_null(const std::optional<T>& value) {
    return value ? json::to_value(*value) : Value();
}

Value granted_of(const std::vector<platform::Permission>& rows, std::string_view id) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const platform::Permission& p) { return p.id == id; });
    return row == rows.end() ? Value() : Value(row->granted);
}

/// The language model's label: "{provider}:{model}", none without one.
std::optional<std::string> llm_label(const config::DuvireConfig& settings) {
    if (!settings.llm)
        return std::nullopt;
    return settings.llm->provider + ":" + settings.llm->model;
}

Value judge_value(const judge::ChainOutcome& outcome, const std::string& decider_id,
                  const std::optional<std::string>& label) {
    const bool by_llm = outcome.by == "llm";
    Object judge;
    judge.set("at_ms", Value(outcome.at_ms));
    judge.set("answered", Value(outcome.answered));
    judge.set("by", Value(outcome.by));
    judge.set("route", Value(outcome.route));
    judge.set("error", or_null(outcome.error));
    judge.set("code", or_null(outcome.code));
    judge.set("via", Value(outcome.by));
    judge.set("judge", by_llm ? or_null(label) : Value(decider_id));
    judge.set("fallback", Value(by_llm));
    return Value(std::move(judge));
}

Value vision_judge(bool on_device, bool ready) {
    Object vision;
    vision.set("ready", Value(ready));
    std::string_view detail;
    if (on_device)
        detail = ready ? "On-device image checks are ready." : "Download the model again in Settings → Decision model.";
    else
        detail = ready ? "the decision model is configured" : "no decision model key yet — add one in Settings";
    vision.set("detail", Value(detail));
    return Value(std::move(vision));
}

/// The overlay's own state line, parsed; null when it does not parse (a
/// line cut at the buffer's end among them).
Value overlay_value() {
    std::array<char, kOverlayBuffer> buffer{};
    const auto length = static_cast<uint32_t>(omba_overlay_debug(buffer.data(), buffer.size()));
    Result<Value> parsed = json::parse(std::string_view(buffer.data(), std::min<size_t>(length, buffer.size())));
    return parsed.ok() ? std::move(parsed).value() : Value();
}

} // namespace

Result<Value> status_value() {
    // 1. The Duvire, its status, then its settings.
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    const ::omba::monitor::MonitorStatus status = duvire->status();
    const config::DuvireConfig settings = duvire->config();

    // 2.-3. The status as an object, the permission rows moved aside.
    Value value = json::to_value(status);
    Object& out = value.as_object();
    if (Value* rows = out.find("permissions"))
        out.set("permission_list", std::exchange(*rows, Value()));
    Object permissions;
    permissions.set("accessibility", granted_of(status.permissions, "accessibility"));
    permissions.set("screen", granted_of(status.permissions, "screen_recording"));
    out.set("permissions", Value(std::move(permissions)));

    // 4.-6. Who judges.
    const std::string decider_id = settings.decider.id();
    const std::optional<std::string> label = llm_label(settings);
    out.set("judge", judge_value(status.judge, decider_id, label));
    Object decider;
    decider.set("id", Value(decider_id));
    decider.set("configured", Value(settings.decider_configured()));
    decider.set("send_screenshot", Value(settings.decider.send_screenshot));
    out.set("decider", Value(std::move(decider)));
    Object llm;
    llm.set("id", label ? Value(*label) : Value());
    llm.set("mode", Value(settings.llm_mode == config::LlmMode::Unsure ? "unsure" : "off"));
    llm.set("active", Value(settings.llm_active() != nullptr));
    out.set("llm", Value(std::move(llm)));

    // 7. The judge trace.
    out.set("triage", or_null(inference::trace::last_triage()));
    Object ai;
    ai.set("last", or_null(inference::trace::last_call()));
    ai.set("stats", or_null(inference::trace::call_stats()));
    out.set("ai", Value(std::move(ai)));

    // 8.-10. The route in use and what it can check.
    const bool on_device = settings.judges_on_device();
    out.set("vision_judge", vision_judge(on_device, status.judge_ready));
    out.set("interval_secs", Value(settings.cadence.screen_check_secs));
    out.set("sensing_path", Value("ax+sck"));
    out.set("last_signal_age_ms", status.last_signal_ms ? Value(now_ms() - *status.last_signal_ms) : Value());
    out.set("a11y_text", Value(settings.a11y_text));
    out.set("a11y_live", Value(settings.a11y_live));
    const bool text_judge = settings.a11y_text && status.judge_ready && (!on_device || settings.adaptive());
    out.set("text_judge", Value(text_judge));

    // 11.-13. Governance, protection, the overlay and secure keyboard entry.
    out.set("governance", Value(settings.cloud_governed() ? "cloud" : "self"));
    out.set("protection", or_null(duvire->protection_report()));
    out.set("overlay", overlay_value());
    out.set("secure_input_active", status.capture_keystrokes ? Value(omba_secure_input_active()) : Value());
    return value;
}

} // namespace omba::commands::monitor
