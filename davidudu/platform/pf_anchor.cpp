#include "davidudu/platform/pf_anchor.h"

#include <fmt/format.h>

#include "base/io/files.h"
#include "davidudu/platform/mac_platform.h"
#include "runner/tool_paths.h"

namespace omba::platform {

const std::array<std::string_view, 30> kEncryptedDnsResolvers{
    // Cloudflare
    "1.1.1.1", "1.0.0.1", "1.1.1.2", "1.0.0.2", "1.1.1.3", "1.0.0.3",
    // Google
    "8.8.8.8", "8.8.4.4",
    // Quad9
    "9.9.9.9", "149.112.112.112", "9.9.9.11", "149.112.112.11",
    // OpenDNS
    "208.67.222.222", "208.67.220.220",
    // AdGuard
    "94.140.14.14", "94.140.15.15",
    // CleanBrowsing
    "185.228.168.9", "185.228.169.9",
    // NextDNS
    "45.90.28.0", "45.90.30.0",
    // Mullvad
    "194.242.2.2",
    // Control D
    "76.76.2.0", "76.76.10.0",
    // DNS.SB
    "185.222.222.222",
    // IPv6: Cloudflare, Google, Quad9
    "2606:4700:4700::1111", "2606:4700:4700::1001", "2001:4860:4860::8888", "2001:4860:4860::8844", "2620:fe::fe",
    "2620:fe::9"};

std::string pf_anchor_text(bool block_encrypted) {
    std::string text = "# Omba DNS filter (written by omba-davidudu; do not edit).\n";
    if (block_encrypted)
        text += fmt::format("table <omba_doh> const {{ {} }}\n", fmt::join(kEncryptedDnsResolvers, ", "));
    text += "# Only root (the davidudu) talks DNS to the outside.\n"
            "pass out quick proto { udp tcp } from any to any port { 53 853 } user root\n"
            "block return out quick inet proto { udp tcp } from any to ! 127.0.0.0/8 port { 53 853 }\n"
            "block return out quick inet6 proto { udp tcp } from any to ! ::1 port { 53 853 }\n";
    if (block_encrypted)
        text += "pass out quick proto { udp tcp } from any to <omba_doh> port 443 user root\n"
                "block return out quick proto { udp tcp } from any to <omba_doh> port { 443 853 }\n";
    return text;
}

Status MacPlatform::write_pf_anchor(bool block_encrypted) {
    const auto& file = m_paths.pf_anchor;
    if (auto written = io::write_atomic(file, pf_anchor_text(block_encrypted)); !written)
        return Error(fmt::format("{}: {}", file.string(), written.error().message));
    OMBA_TRY(m_runner.run(runner::tool::pfctl, {"-a", std::string(kPfAnchor), "-f", file.string()}));
    (void)m_runner.run(runner::tool::pfctl, {"-E"});
    m_pf_loaded = true;
    return ok();
}

void MacPlatform::apply_packet_filter(bool block_encrypted, std::vector<protect::AppliedItem>& report) {
    auto loaded = write_pf_anchor(block_encrypted);
    if (loaded) {
        report.push_back({"dns.block_other_resolvers", protect::Applied::On,
                          fmt::format("pf anchor {}{}", kPfAnchor, dry_run_mark())});
        if (block_encrypted)
            report.push_back({"dns.block_encrypted", protect::Applied::On,
                              fmt::format("known DoH/DoT resolvers refused{}", dry_run_mark())});
        else
            report.push_back({"dns.block_encrypted", protect::Applied::Off, ""});
        return;
    }
    const std::string& error = loaded.error().message;
    report.push_back({"dns.block_other_resolvers", protect::Applied::Failed, error});
    if (block_encrypted)
        report.push_back({"dns.block_encrypted", protect::Applied::Failed, error});
    else
        report.push_back({"dns.block_encrypted", protect::Applied::Off, ""});
}

void MacPlatform::flush_pf_anchor() {
    if (!(m_runner.is_dry_run() && !m_pf_loaded))
        (void)m_runner.run(runner::tool::pfctl, {"-a", std::string(kPfAnchor), "-F", "all"});
    m_pf_loaded = false;
}

} // namespace omba::platform
