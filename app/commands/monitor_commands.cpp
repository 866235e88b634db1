// The commands that start, stop, pause, resume and watch monitoring.

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command.h"
#include "app/commands/monitor_commands.h"
#include "app/commands/shell_sink.h"
#include "base/time/clock.h"
#include "duvire/runtime/duvire.h"
#include "native/omba_native.h"
#include "sensing/mac_device.h"

namespace omba::commands {

namespace monitor {

Status start(const shell::AppHandle& app) {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    auto sink = std::make_shared<ShellSink>(app);
    OMBA_TRY(runtime::Duvire::start_monitor(duvire, sensing::macos::device(), std::move(sink)));
    shell::tray::refresh(app);
    return ok();
}

} // namespace monitor

namespace {

using json::Object;
using json::Value;

constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";

Result<Value> monitor_start(shell::AppHandle app) {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    if (!duvire->config().setup_complete)
        return Error("Finish setup before starting Omba.");
    // Missing permissions are asked for and do not stop the start; the
    // status shows what is missing.
    if (!omba_ax_trusted())
        (void)omba_ax_request();
    if (!omba_screen_preflight())
        (void)omba_screen_request();
    OMBA_TRY(monitor::start(app));
    return monitor::status_value();
}

Status monitor_stop(shell::AppHandle app) {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    (void)OMBA_TRY(duvire->require("stop_monitor"));
    duvire->stop_monitor();
    shell::tray::refresh(app);
    return ok();
}

Status monitor_pause(shell::AppHandle app, std::optional<uint64_t> minutes) {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    OMBA_TRY(duvire->require_pause());
    duvire->pause(minutes);
    shell::tray::refresh(app);
    return ok();
}

Status monitor_resume(shell::AppHandle app) {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    duvire->resume();
    shell::tray::refresh(app);
    return ok();
}

Status monitor_preview_set(bool enabled) {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    duvire->set_preview(enabled);
    return ok();
}

/// The preview's capture time: a signed integer, else 0.
int64_t captured_at(const Value& preview) {
    const Value* at = preview.find("at_ms");
    if (at == nullptr || !at->is_integer())
        return 0;
    if (at->type() == Value::Type::Signed)
        return at->as_signed();
    return at->as_unsigned() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? 0
               : static_cast<int64_t>(at->as_unsigned());
}

/// The preview's JPEG text with a leading data-address prefix removed.
std::string jpeg_of(const Value& preview) {
    const Value* jpeg = preview.find("jpeg");
    if (jpeg == nullptr || !jpeg->is_string())
        return {};
    const std::string& text = jpeg->as_string();
    if (text.size() > kJpegPrefix.size() - 1 && text.starts_with(kJpegPrefix))
        return text.substr(kJpegPrefix.size());
    return text;
}

Result<Value> monitor_current_frame() {
    std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    const bool enabled = duvire->preview_enabled();
    const std::optional<Value> preview = duvire->preview();
    Object frame;
    frame.set("feature_compiled", Value(true));
    if (!preview || !enabled) {
        frame.set("enabled", Value(enabled));
        frame.set("available", Value(false));
        return Value(std::move(frame));
    }
    const int64_t at = captured_at(*preview);
    const Value* state = preview->find("state");
    frame.set("enabled", Value(true));
    frame.set("available", Value(true));
    frame.set("captured_at_ms", Value(at));
    frame.set("age_ms", Value(now_ms() - at));
    frame.set("state", state ? *state : Value());
    frame.set("sensing_path", Value("ax+sck"));
    frame.set("jpeg_b64", Value(jpeg_of(*preview)));
    return Value(std::move(frame));
}

Value sensing_permissions() {
    Object permissions;
    permissions.set("accessibility", Value(omba_ax_trusted()));
    permissions.set("screen", Value(omba_screen_preflight()));
    return Value(std::move(permissions));
}

} // namespace

std::vector<Command> monitor_commands() {
    std::vector<Command> c;
    c.push_back(command("monitor_status", monitor::status_value));
    c.push_back(command("monitor_start", monitor_start, app_handle()));
    c.push_back(command("monitor_stop", monitor_stop, app_handle()));
    c.push_back(command("monitor_pause", monitor_pause, app_handle(), optional<uint64_t>("minutes")));
    c.push_back(command("monitor_resume", monitor_resume, app_handle()));
    c.push_back(command("monitor_preview_set", monitor_preview_set, required<bool>("enabled")));
    c.push_back(command("monitor_current_frame", monitor_current_frame));
    c.push_back(command("sensing_permissions", sensing_permissions));
    return c;
}

} // namespace omba::commands
