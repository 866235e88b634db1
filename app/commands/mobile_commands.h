#pragma once

// The phone device layers' commands, as the desktop answers them: each
// builds what it would ask the device layer, runs the checks that have an
// effect of their own, and refuses.

#include <optional>
#include <string>

#include "base/json/json.h"
#include "base/result.h"

namespace omba::commands {

inline constexpr std::string_view kAndroidOnly = "not_implemented: omba-sensing native plugin is Android-only";
inline constexpr std::string_view kIosOnly = "not_implemented: the iOS device layer runs only on iOS";

/// The device-owner provisioning of an Android phone. Read from an object
/// (missing keys are none) or an array of exactly the six values in order.
struct ProvisioningOptions {
    std::optional<std::string> apk_url;
    std::optional<std::string> checksum;
    std::optional<std::string> wifi_ssid;
    std::optional<std::string> wifi_password; // secret
    std::optional<std::string> wifi_security;
    std::optional<json::Value> admin_extras;

    bool operator==(const ProvisioningOptions&) const = default;
};

/// The options as the device layer gets them: the object without its null entries.
json::Value provisioning_args(const ProvisioningOptions& options);
/// Compact JSON with the network password masked, for diagnostics.
std::string debug_text(const ProvisioningOptions& options);
// Picked up by GoogleTest when it prints a value.
void PrintTo(const ProvisioningOptions& options, std::ostream* out);

/// The device-layer request an Android command would send: its method and arguments.
struct DeviceRequest {
    std::string method;
    json::Value args;

    bool operator==(const DeviceRequest&) const = default;
};

/// "enforcer.release" for rung 0, else "enforcer.apply" with a nudge (rung 1)
/// or a cover; the text is the reason unless it is blank.
DeviceRequest android_enforce_request(uint8_t rung, const std::optional<std::string>& reason);

} // namespace omba::commands

namespace omba::json {

template <> struct Record<commands::ProvisioningOptions> {
    using P = commands::ProvisioningOptions;
    static constexpr std::string_view name = "ProvisioningOptions";
    static constexpr auto members = json::members(
        optional_in_object("apk_url", &P::apk_url), optional_in_object("checksum", &P::checksum),
        optional_in_object("wifi_ssid", &P::wifi_ssid), optional_in_object("wifi_password", &P::wifi_password),
        optional_in_object("wifi_security", &P::wifi_security), optional_in_object("admin_extras", &P::admin_extras));
};

} // namespace omba::json
