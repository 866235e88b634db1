#pragma once

// The machine-level protections asked of the device's protector. The record
// holds every flag explicitly; nothing is derived from the level.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace omba::protect {

/// Ranked in declaration order: a later level is stronger.
enum class ProtectionLevel : uint8_t { Standard, Strict, Lockdown };

/// "Standard", "Strict" or "Lockdown": the level in texts for people.
std::string_view level_name(ProtectionLevel level);

struct DnsFilter {
    bool enabled = false;
    std::vector<std::string> block_categories;
    std::vector<std::string> block_domains;
    std::vector<std::string> allow_domains;
    bool safe_search = false;
    bool block_encrypted_dns = false;

    bool operator==(const DnsFilter&) const = default;
};

struct BrowserPolicy {
    bool block_private = false;
    bool safe_search = false;
    bool disable_browser_dns = false;
    bool block_unmanaged_browsers = false;

    bool operator==(const BrowserPolicy&) const = default;
};

/// All on by default: a policy that says nothing about hardening asks for all of it.
struct Hardening {
    bool block_uninstall = true;
    bool no_safe_boot = true;
    bool no_factory_reset = true;
    bool no_debugging = true;
    bool no_add_user = true;
    bool no_unknown_sources = true;
    bool no_config_vpn = true;
    bool no_config_date_time = true;
    bool no_usb_file_transfer = true;
    bool no_tethering = true;

    bool operator==(const Hardening&) const = default;
};

struct AppRules {
    std::vector<std::string> blocked;
    bool hold_new = false;
    std::vector<std::string> approved;
    /// The JSON key is "protected", a word C++ keeps for itself.
    std::vector<std::string> protected_apps;

    bool operator==(const AppRules&) const = default;
};

struct ProtectionPolicy {
    /// Revision number; equality counts it, the loosening test ignores it.
    uint64_t version = 0;
    ProtectionLevel level = ProtectionLevel::Standard;
    DnsFilter dns;
    BrowserPolicy browsers;
    Hardening hardening;
    AppRules apps;
    bool hold_when_blind = false;
    uint32_t blind_grace_secs = 18;

    /// Whether replacing this policy (the one in force) by `proposed` would
    /// weaken it in any respect. List entries compare as whole texts, byte for
    /// byte. Allocates nothing.
    bool loosened_by(const ProtectionPolicy& proposed) const;

    bool operator==(const ProtectionPolicy&) const = default;
};

} // namespace omba::protect

namespace omba::json {

template <> struct Enum<protect::ProtectionLevel> {
    static constexpr std::string_view name = "ProtectionLevel";
    static constexpr std::array<std::string_view, 3> words{"standard", "strict", "lockdown"};
};

template <> struct Record<protect::DnsFilter> {
    using R = protect::DnsFilter;
    static constexpr std::string_view name = "DnsFilter";
    static constexpr auto members = json::members(
        defaulted("enabled", &R::enabled), defaulted("block_categories", &R::block_categories),
        defaulted("block_domains", &R::block_domains), defaulted("allow_domains", &R::allow_domains),
        defaulted("safe_search", &R::safe_search), defaulted("block_encrypted_dns", &R::block_encrypted_dns));
};

template <> struct Record<protect::BrowserPolicy> {
    using R = protect::BrowserPolicy;
    static constexpr std::string_view name = "BrowserPolicy";
    static constexpr auto members =
        json::members(defaulted("block_private", &R::block_private), defaulted("safe_search", &R::safe_search),
                      defaulted("disable_browser_dns", &R::disable_browser_dns),
                      defaulted("block_unmanaged_browsers", &R::block_unmanaged_browsers));
};

template <> struct Record<protect::Hardening> {
    using R = protect::Hardening;
    static constexpr std::string_view name = "Hardening";
    static constexpr auto members = json::members(
        defaulted("block_uninstall", &R::block_uninstall), defaulted("no_safe_boot", &R::no_safe_boot),
        defaulted("no_factory_reset", &R::no_factory_reset), defaulted("no_debugging", &R::no_debugging),
        defaulted("no_add_user", &R::no_add_user), defaulted("no_unknown_sources", &R::no_unknown_sources),
        defaulted("no_config_vpn", &R::no_config_vpn), defaulted("no_config_date_time", &R::no_config_date_time),
        defaulted("no_usb_file_transfer", &R::no_usb_file_transfer), defaulted("no_tethering", &R::no_tethering));
};

template <> struct Record<protect::AppRules> {
    using R = protect::AppRules;
    static constexpr std::string_view name = "AppRules";
    static constexpr auto members =
        json::members(defaulted("blocked", &R::blocked), defaulted("hold_new", &R::hold_new),
                      defaulted("approved", &R::approved), defaulted("protected", &R::protected_apps));
};

template <> struct Record<protect::ProtectionPolicy> {
    using R = protect::ProtectionPolicy;
    static constexpr std::string_view name = "ProtectionPolicy";
    static constexpr auto members = json::members(
        defaulted("version", &R::version), defaulted("level", &R::level), defaulted("dns", &R::dns),
        defaulted("browsers", &R::browsers), defaulted("hardening", &R::hardening), defaulted("apps", &R::apps),
        defaulted("hold_when_blind", &R::hold_when_blind), defaulted("blind_grace_secs", &R::blind_grace_secs));
};

} // namespace omba::json
