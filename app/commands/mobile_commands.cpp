#include "app/commands/mobile_commands.h"

#include <ostream>

#include "app/commands/command.h"
#include "base/text/white_space.h"
#include "duvire/runtime/duvire.h"
#include "protect/intervention.h"

namespace omba::commands {

namespace {

constexpr std::string_view kNoHousehold = "Connect to a household first";
constexpr std::string_view kDefaultNudge = "Take a breath. Is this what you came here for?";

Status android_only() { return Error(std::string(kAndroidOnly)); }
Status ios_only() { return Error(std::string(kIosOnly)); }

// On the desktop the request is built and dropped.
Status refuse_after(const DeviceRequest&) { return android_only(); }

DeviceRequest request(std::string method, json::Value args = json::Value(json::Object())) {
    return DeviceRequest{std::move(method), std::move(args)};
}

json::Value intervention_args(const protect::Intervention& shown) {
    json::Object args;
    args.set("intervention", json::to_value(shown));
    return json::Value(std::move(args));
}

Status android_apps(std::optional<bool> share) {
    const std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    const config::DuvireConfig settings = duvire->config();
    std::optional<std::string> seat;
    if (settings.seat)
        seat = settings.seat->seat_id;
    if (share == true && !seat)
        return Error(std::string(kNoHousehold));
    json::Object args;
    args.set("seat", seat ? json::Value(*seat) : json::Value());
    args.set("share", share ? json::Value(*share) : json::Value());
    return refuse_after(request("device.apps", json::Value(std::move(args))));
}

Status android_give_control_back(std::optional<std::string>) {
    const std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    OMBA_TRY(duvire->require("uninstall"));
    duvire->stop_monitor();
    return refuse_after(request("device.give_back"));
}

Status ios_capture_stop() {
    const std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    OMBA_TRY(duvire->require("stop_monitor"));
    return ios_only();
}

// The commands that only name their device-layer method.
Command plain(std::string_view name, std::string_view method) {
    return command(name, [method](shell::AppHandle) { return refuse_after(request(std::string(method))); },
                   app_handle());
}

} // namespace

json::Value provisioning_args(const ProvisioningOptions& options) {
    json::Value written = json::to_value(options);
    json::Object args;
    if (written.is_object())
        for (const auto& [key, value] : written.as_object())
            if (!value.is_null())
                args.set(key, value);
    return json::Value(std::move(args));
}

std::string debug_text(const ProvisioningOptions& options) {
    ProvisioningOptions shown = options;
    if (shown.wifi_password && !shown.wifi_password->empty())
        shown.wifi_password = "<set>";
    return json::to_text(shown);
}

void PrintTo(const ProvisioningOptions& options, std::ostream* out) { *out << debug_text(options); }

DeviceRequest android_enforce_request(uint8_t rung, const std::optional<std::string>& reason) {
    if (rung == 0)
        return request("enforcer.release");
    std::string text = reason && !text::is_blank(*reason) ? *reason : std::string(kDefaultNudge);
    if (rung == 1)
        return request("enforcer.apply", intervention_args(protect::intervention::Nudge{std::move(text)}));
    return request("enforcer.apply", intervention_args(protect::intervention::Cover{std::move(text)}));
}

std::vector<Command> mobile_commands() {
    std::vector<Command> c;
    c.push_back(command("ios_capture_stop", ios_capture_stop));
    c.push_back(command("ios_request_permission", [](std::string) { return ios_only(); }, required<std::string>("id")));
    c.push_back(command("android_give_control_back", [](shell::AppHandle, std::optional<std::string> ticket) {
        return android_give_control_back(std::move(ticket));
    }, app_handle(), optional<std::string>("ticket")));
    c.push_back(plain("android_tamper_peek", "protector.peek"));
    c.push_back(command("android_apply_protection", [](shell::AppHandle, protect::ProtectionPolicy) {
        return refuse_after(request("protector.policy"));
    }, app_handle(), required<protect::ProtectionPolicy>("policy")));
    c.push_back(plain("android_protection_status", "protector.status"));
    c.push_back(plain("android_provisioning_extras", "device.provisioning_extras"));
    c.push_back(command("android_provisioning", [](shell::AppHandle, std::optional<ProvisioningOptions> options) {
        return refuse_after(request("device.provisioning", provisioning_args(options.value_or(ProvisioningOptions{}))));
    }, app_handle(), optional<ProvisioningOptions>("options")));
    c.push_back(command("android_request_permission", [](shell::AppHandle, std::string id) {
        json::Object args;
        args.set("id", json::Value(std::move(id)));
        return refuse_after(request("sensor.request", json::Value(std::move(args))));
    }, app_handle(), required<std::string>("id")));
    c.push_back(plain("android_permissions", "sensor.permissions"));
    c.push_back(command("android_apps", [](shell::AppHandle, std::optional<bool> share) { return android_apps(share); },
                        app_handle(), optional<bool>("share")));
    c.push_back(plain("android_status", "device.status"));
    c.push_back(plain("android_release", "enforcer.release"));
    c.push_back(command("android_enforce", [](shell::AppHandle, uint8_t rung, std::optional<std::string> reason) {
        return refuse_after(android_enforce_request(rung, reason));
    }, app_handle(), required<uint8_t>("rung"), optional<std::string>("reason")));
    c.push_back(plain("android_capabilities", "device.status"));
    c.push_back(plain("android_sensing_stop", "device.stop"));
    c.push_back(plain("android_sensing_start", "device.start"));
    return c;
}

} // namespace omba::commands
