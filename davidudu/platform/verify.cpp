// The periodic check of what applying a policy set up, with its repairs.

#include <algorithm>

#include <fmt/format.h>

#include "base/io/files.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/platform/mac_platform.h"
#include "davidudu/platform/network_dns.h"
#include "davidudu/platform/pf_anchor.h"
#include "runner/tool_paths.h"

namespace omba::platform {

namespace fs = std::filesystem;
namespace tool = runner::tool;
using protect::TamperKind;

namespace {

constexpr size_t kFileLimit = 1u << 20;

void add(std::vector<protect::TamperEvent>& events, TamperKind kind, int64_t at_ms, std::string_view detail,
         bool repaired) {
    events.push_back(davidudu::tamper_event(kind, at_ms, detail, repaired));
}

} // namespace

std::vector<protect::TamperEvent> MacPlatform::verify(const protect::ProtectionPolicy& policy, int64_t now_ms) {
    std::vector<protect::TamperEvent> events;
    if (policy.dns.enabled && !m_paths.dev)
        verify_network(policy, now_ms, events);
    verify_files(now_ms, events);
    if (policy.hardening.block_uninstall && !m_paths.dev && !restart_announced(now_ms))
        verify_locks(now_ms, events);
    return events;
}

void MacPlatform::verify_network(const protect::ProtectionPolicy& policy, int64_t now_ms,
                                 std::vector<protect::TamperEvent>& events) {
    for (const auto& service : network_services()) {
        auto servers = service_dns_servers(service);
        if (is_local_pair(servers)) {
            m_pinned_services.insert(service);
            continue;
        }
        const bool was_pinned = m_pinned_services.contains(service);
        if (!was_pinned)
            remember_original_dns(service, servers); // a service seen for the first time
        const bool pinned = m_runner
                                .run(tool::networksetup, {"-setdnsservers", service, std::string(kLocalResolverV4),
                                                          std::string(kLocalResolverV6)})
                                .ok();
        if (pinned)
            m_pinned_services.insert(service);
        if (was_pinned)
            add(events, TamperKind::DnsChanged, now_ms,
                fmt::format("DNS on {} was changed to {}; set back", service,
                            servers.empty() ? std::string("automatic") : fmt::format("{}", fmt::join(servers, ", "))),
                pinned);
    }

    auto rules = m_runner.spawn(tool::pfctl, {"-a", std::string(kPfAnchor), "-s", "rules"});
    if (rules && rules->find("block return") == std::string::npos) {
        const bool loaded = write_pf_anchor(policy.dns.block_encrypted_dns).ok();
        add(events, TamperKind::NetworkBypass, now_ms, "the DNS firewall rules were gone; loaded again", loaded);
    }
}

void MacPlatform::verify_files(int64_t now_ms, std::vector<protect::TamperEvent>& events) {
    for (const auto& [path, expected] : m_expected_files) {
        auto read = io::read_file(path, kFileLimit);
        const std::string text = read ? std::move(read).value() : std::string();
        if (text == expected)
            continue;
        const bool immutable = m_os->is_immutable(path);
        bool repaired = !immutable || m_runner.run(tool::chflags, {"noschg", path.string()}).ok();
        repaired = repaired && runner::write_readable_file(path, expected).ok();
        if (repaired && (immutable || std::find(m_locked.begin(), m_locked.end(), path) != m_locked.end()))
            repaired = m_runner.run(tool::chflags, {"schg", path.string()}).ok();
        add(events, TamperKind::FilesModified, now_ms,
            fmt::format("{} was {}; restored", path.filename().string(), text.empty() ? "removed" : "changed"),
            repaired);
    }
}

void MacPlatform::verify_locks(int64_t now_ms, std::vector<protect::TamperEvent>& events) {
    const auto locked = m_locked;
    for (const auto& path : locked) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(path, error))) {
            add(events, TamperKind::FilesModified, now_ms, fmt::format("{} was deleted", path.string()), false);
            continue;
        }
        if (m_os->is_immutable(path))
            continue;
        const bool relocked = m_runner.run(tool::chflags, {"schg", path.string()}).ok();
        add(events, TamperKind::FilesModified, now_ms, fmt::format("{} was unlocked; locked again", path.string()),
            relocked);
    }
}

bool MacPlatform::restart_announced(int64_t now_ms) const {
    return davidudu::read_planned_restart(m_paths.state_dir, now_ms).active;
}

} // namespace omba::platform
