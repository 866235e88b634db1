#include "davidudu/platform/network_dns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "base/text/white_space.h"
#include "davidudu/platform/mac_platform.h"
#include "davidudu/platform/text_lines.h"
#include "runner/tool_paths.h"

namespace omba::platform {

namespace fs = std::filesystem;
namespace tool = runner::tool;

namespace {

/// The addresses that are never the network's own resolvers: unspecified and loopback.
bool is_local_or_unspecified(const std::string& canonical) {
    return canonical == "0.0.0.0" || canonical.starts_with("127.") || canonical == "::" || canonical == "::1";
}

void append_unique(std::vector<std::string>& list, const std::string& address) {
    if (!is_local_or_unspecified(address) && std::find(list.begin(), list.end(), address) == list.end())
        list.push_back(address);
}

} // namespace

bool is_local_pair(const std::vector<std::string>& servers) {
    return servers.size() == 2 && servers[0] == kLocalResolverV4 && servers[1] == kLocalResolverV6;
}

std::optional<std::string> canonical_ip(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    const std::string copy(text);
    char out[INET6_ADDRSTRLEN];
    unsigned char bytes[16];
    if (inet_pton(AF_INET, copy.c_str(), bytes) == 1)
        return std::string(inet_ntop(AF_INET, bytes, out, sizeof out));
    if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1)
        return std::string(inet_ntop(AF_INET6, bytes, out, sizeof out));
    return std::nullopt;
}

std::vector<std::string> parse_network_services(std::string_view text) {
    std::vector<std::string> services;
    bool in_header = true;
    for (auto line : lines_of(text)) {
        if (in_header && line.starts_with("An asterisk"))
            continue;
        in_header = false;
        if (text::is_blank(line) || line.starts_with('*') || line.starts_with("An asterisk"))
            continue;
        services.emplace_back(text::trim(line));
    }
    return services;
}

std::vector<std::string> parse_dns_servers(std::string_view text) {
    std::vector<std::string> servers;
    if (text.find("aren't any DNS Servers") != std::string_view::npos)
        return servers;
    for (auto line : lines_of(text)) {
        std::string_view trimmed = text::trim(line);
        if (canonical_ip(trimmed))
            servers.emplace_back(trimmed);
    }
    return servers;
}

std::optional<std::string> parse_route_interface(std::string_view text) {
    for (auto line : lines_of(text)) {
        std::string_view trimmed = text::trim(line);
        if (trimmed.starts_with("interface:"))
            return std::string(text::trim(trimmed.substr(std::strlen("interface:"))));
    }
    return std::nullopt;
}

std::vector<std::string> parse_scutil_nameservers(std::string_view text) {
    std::vector<std::string> found;
    for (auto line : lines_of(text)) {
        std::string_view trimmed = text::trim(line);
        if (trimmed.size() <= 10 || !trimmed.starts_with("nameserver["))
            continue;
        size_t colon = trimmed.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (auto address = canonical_ip(text::trim(trimmed.substr(colon + 1))))
            if (std::find(found.begin(), found.end(), *address) == found.end())
                found.push_back(*address);
    }
    return found;
}

std::vector<std::string> MacPlatform::network_services() const {
    auto answer = m_runner.spawn(tool::networksetup, {"-listallnetworkservices"});
    if (!answer)
        return {};
    return parse_network_services(*answer);
}

std::vector<std::string> MacPlatform::service_dns_servers(const std::string& service) const {
    auto answer = m_runner.spawn(tool::networksetup, {"-getdnsservers", service});
    if (!answer)
        return {};
    return parse_dns_servers(*answer);
}

void MacPlatform::save_original_dns() const {
    // A failed save is dropped: the map in memory still restores this run.
    (void)io::write_atomic(state_file("dns-original.json"), json::to_text(m_original_dns, json::Layout::Pretty));
}

void MacPlatform::remember_original_dns(const std::string& service, const std::vector<std::string>& servers) {
    if (m_original_dns.contains(service) || is_local_pair(servers))
        return;
    m_original_dns.emplace(service, servers);
    save_original_dns();
}

void MacPlatform::flush_resolver_caches() {
    (void)m_runner.run(tool::dscacheutil, {"-flushcache"});
    (void)m_runner.run(tool::killall, {"-HUP", "mDNSResponder"});
}

Status MacPlatform::restore_original_dns() {
    auto originals = std::exchange(m_original_dns, {});
    std::vector<std::string> not_restored;
    for (const auto& [service, servers] : originals) {
        std::vector<std::string> args{"-setdnsservers", service};
        if (servers.empty())
            args.emplace_back("empty");
        else
            args.insert(args.end(), servers.begin(), servers.end());
        auto answer = m_runner.run(tool::networksetup, std::move(args));
        if (!answer) {
            m_runner.log(fmt::format("restoring DNS on {}: {}", service, answer.error().message));
            // Still the only record of what this service had: kept for the next restore.
            m_original_dns.emplace(service, servers);
            not_restored.push_back(service);
        }
    }
    for (const auto& service : m_pinned_services)
        if (!originals.contains(service))
            (void)m_runner.run(tool::networksetup, {"-setdnsservers", service, "empty"});
    m_pinned_services.clear();
    if (not_restored.empty()) {
        std::error_code ignored;
        fs::remove(state_file("dns-original.json"), ignored);
    } else {
        save_original_dns();
    }
    flush_resolver_caches();
    if (not_restored.empty())
        return ok();
    std::string text = fmt::format("DNS not restored on {}; dns-original.json keeps their servers",
                                   fmt::join(not_restored, ", "));
    m_runner.log(text);
    return Error(std::move(text));
}

std::vector<std::string> MacPlatform::network_dns_servers() const {
    std::vector<std::string> servers;
    for (const auto& [service, remembered] : m_original_dns)
        for (const auto& text : remembered)
            if (auto address = canonical_ip(text))
                append_unique(servers, *address);

    if (auto route = m_runner.spawn(tool::route, {"-n", "get", "default"})) {
        if (auto interface = parse_route_interface(*route)) {
            auto dhcp = m_runner.spawn(tool::ipconfig, {"getoption", *interface, "domain_name_server"});
            if (dhcp)
                if (auto address = canonical_ip(text::trim(*dhcp)))
                    append_unique(servers, *address);
        }
    }
    if (auto scutil = m_runner.spawn(tool::scutil, {"--dns"}))
        for (const auto& address : parse_scutil_nameservers(*scutil))
            append_unique(servers, address);
    return servers;
}

void MacPlatform::apply_dns_settings(std::vector<protect::AppliedItem>& report) {
    std::vector<std::string> changed;
    std::vector<std::string> errors;
    for (const auto& service : network_services()) {
        auto servers = service_dns_servers(service);
        if (is_local_pair(servers)) {
            m_pinned_services.insert(service);
            continue;
        }
        remember_original_dns(service, servers);
        auto answer = m_runner.run(tool::networksetup, {"-setdnsservers", service, std::string(kLocalResolverV4),
                                                        std::string(kLocalResolverV6)});
        if (!answer) {
            errors.push_back(fmt::format("{}: {}", service, answer.error().message));
            continue;
        }
        changed.push_back(service);
        m_pinned_services.insert(service);
    }
    if (!changed.empty())
        flush_resolver_caches();

    if (!errors.empty())
        report.push_back({"dns.system_settings", protect::Applied::Failed, fmt::format("{}", fmt::join(errors, "; "))});
    else if (!changed.empty())
        report.push_back({"dns.system_settings", protect::Applied::On,
                          fmt::format("set on {}{}", fmt::join(changed, ", "), dry_run_mark())});
    else
        report.push_back({"dns.system_settings", protect::Applied::On,
                          fmt::format("every network service uses 127.0.0.1{}", dry_run_mark())});
    m_dns_pinned = true;
}

void MacPlatform::release_dns(std::vector<protect::AppliedItem>& report) {
    Status restored;
    if (m_dns_pinned || !m_original_dns.empty())
        restored = restore_original_dns();
    flush_pf_anchor();
    m_dns_pinned = false;
    if (restored.ok())
        report.push_back({"dns.system_settings", protect::Applied::Off, ""});
    else
        report.push_back({"dns.system_settings", protect::Applied::Failed, restored.error().message});
    for (auto id : {"dns.block_other_resolvers", "dns.block_encrypted"})
        report.push_back({id, protect::Applied::Off, ""});
}

} // namespace omba::platform
