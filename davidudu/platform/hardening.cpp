// The browser, launchd-plist and hardening steps of applying a policy.

#include <fmt/format.h>

#include "davidudu/common/plist.h"
#include "davidudu/platform/browser_policy.h"
#include "davidudu/platform/mac_platform.h"
#include "runner/runner.h"

namespace omba::platform {

namespace fs = std::filesystem;
using protect::Applied;

bool MacPlatform::app_installed(std::string_view app) const {
    if (app.empty())
        return false;
    for (const auto& dir : m_paths.app_dirs) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(dir / app, error)))
            return true;
    }
    return false;
}

void MacPlatform::apply_browser_policies(const protect::BrowserPolicy& browsers,
                                         std::vector<protect::AppliedItem>& report) {
    size_t written = 0;
    for (const auto& browser : kManagedBrowsers) {
        const fs::path file = m_paths.managed_prefs / fmt::format("{}.plist", browser.bundle_id);
        auto keys = browser_policy_keys(browser.kind, browsers);
        if (keys.empty()) {
            // Nothing to manage any more: the file goes, whoever wrote it.
            std::error_code ignored;
            if (m_expected_files.erase(file) > 0 || fs::exists(fs::symlink_status(file, ignored)))
                fs::remove(file, ignored);
            continue;
        }
        std::string text = browser_policy_text(keys);
        if (auto status = runner::write_readable_file(file, text); !status) {
            report.push_back({browser_item_id(browser.name), Applied::Failed, status.error().message});
            continue;
        }
        ++written;
        m_expected_files[file] = std::move(text);
        if (app_installed(browser.app))
            report.push_back({browser_item_id(browser.name), Applied::On, "managed policy written"});
    }

    if (browsers.block_private || browsers.safe_search || browsers.disable_browser_dns) {
        report.push_back({"browser.policies", written > 0 ? Applied::On : Applied::Off,
                          fmt::format("{} browsers{}", written, dry_run_mark())});
        if (browsers.block_private && app_installed("Safari.app"))
            report.push_back({"browser.safari", Applied::Unsupported,
                              "Safari's private windows can only be turned off by an MDM profile"});
    } else {
        report.push_back({"browser.policies", Applied::Off, ""});
    }

    std::string unmanaged;
    for (const auto& browser : kUnmanagedBrowsers)
        if (app_installed(browser.app))
            unmanaged += fmt::format("{}{}", unmanaged.empty() ? "" : ", ", browser.name);
    if (!unmanaged.empty())
        report.push_back(
            {"browser.unmanaged", browsers.block_unmanaged_browsers ? Applied::NeedsSetup : Applied::Off,
             fmt::format("No managed policies for: {}. Remove them or block them in Omba's app rules.", unmanaged)});
}

void MacPlatform::record_expected_plists() {
    std::error_code error;
    if (fs::exists(fs::symlink_status(m_paths.daemon_plist, error)))
        m_expected_files[m_paths.daemon_plist] = davidudu::daemon_plist(m_paths.davidudu_exe, m_paths.log_dir);
    if (fs::exists(fs::symlink_status(m_paths.agent_plist, error)))
        m_expected_files[m_paths.agent_plist] = davidudu::agent_plist(m_paths.duvire_exe);
}

void MacPlatform::apply_hardening(const protect::ProtectionPolicy& policy, std::vector<protect::AppliedItem>& report) {
    const auto& hardening = policy.hardening;
    if (hardening.block_uninstall) {
        if (auto locked = set_immutable(true); locked)
            report.push_back(
                {"hardening.block_uninstall", Applied::On,
                 fmt::format("davidudu, launchd jobs and the app are immutable (schg){}", dry_run_mark())});
        else
            report.push_back({"hardening.block_uninstall", Applied::Failed, locked.error().message});
    } else {
        (void)set_immutable(false);
        report.push_back({"hardening.block_uninstall", Applied::Off, ""});
    }
    if (hardening.no_safe_boot)
        report.push_back({"hardening.no_safe_boot", Applied::Unsupported,
                          "macOS cannot refuse Safe Mode; a safe boot is detected and reported"});
    if (hardening.no_add_user || hardening.no_config_date_time || hardening.no_config_vpn) {
        if (policy.level == protect::ProtectionLevel::Lockdown)
            report.push_back(
                {"hardening.admin_settings", Applied::On, "the person is not an administrator (Lockdown)"});
        else
            report.push_back({"hardening.admin_settings", Applied::Unsupported,
                              "users, date & time and VPN settings stay with the administrator until Lockdown"});
    }
    if (hardening.no_debugging)
        report.push_back({"hardening.no_debugging", Applied::Unsupported,
                          "debugging tools are an administrator's (Lockdown removes admin)"});
    if (!policy.apps.blocked.empty() || policy.apps.hold_new)
        report.push_back(
            {"apps", Applied::Unsupported, "on desktop the Duvire app enforces app rules (it covers a blocked app)"});
}

} // namespace omba::platform
