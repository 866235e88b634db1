#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "davidudu/platform/os.h"
#include "davidudu/platform/platform.h"
#include "davidudu/platform/platform_paths.h"
#include "runner/runner.h"

namespace omba::platform {

/// The local resolver pair every pinned network service points at, in this order.
inline constexpr std::string_view kLocalResolverV4 = "127.0.0.1";
inline constexpr std::string_view kLocalResolverV6 = "::1";

/// The macOS platform: every change is a system tool run through the runner
/// (recorded, and only recorded in a dry run); what it changed is kept here so
/// that it can be checked and undone. Used by one thread at a time.
class MacPlatform final : public Platform {
public:
    /// Reads the remembered DNS servers ("dns-original.json"); a file that does
    /// not read is set aside as "dns-original.corrupt" and none are remembered.
    MacPlatform(PlatformPaths paths, runner::Runner runner, std::shared_ptr<Os> os = std::make_shared<SystemOs>());

    std::string describe() const override;
    std::optional<ConsoleUser> console_user() const override;
    Result<std::string> relaunch_duvire(const ConsoleUser& user) override;
    Status show_shield(const ConsoleUser& user, const std::string& message) override;
    Status hide_shield() override;
    bool shield_alive(const ConsoleUser& user) override;
    std::vector<std::string> network_dns_servers() const override;
    void apply(const protect::ProtectionPolicy& policy, std::vector<protect::AppliedItem>& report) override;
    std::vector<protect::TamperEvent> verify(const protect::ProtectionPolicy& policy, int64_t now_ms) override;
    bool safe_boot() const override;
    Result<Facts> lockdown_facts() const override;
    Status uninstall() override;

    // Network DNS settings.

    /// Enabled network services, in the tool's order; empty when the query fails.
    std::vector<std::string> network_services() const;
    /// The service's manual DNS servers as written; empty when it has none or the query fails.
    std::vector<std::string> service_dns_servers(const std::string& service) const;
    /// Records the service's servers once (the first record wins; the local
    /// pair is never taken for an original) and saves the map.
    void remember_original_dns(const std::string& service, const std::vector<std::string>& servers);
    /// Puts every changed service back, forgets the originals and flushes the
    /// resolver caches. A service that could not be put back keeps its record,
    /// in memory and in "dns-original.json", and the error names it.
    [[nodiscard]] Status restore_original_dns();
    /// Pins every enabled service to the local resolver and appends "dns.system_settings".
    void apply_dns_settings(std::vector<protect::AppliedItem>& report);
    /// Undoes the DNS pinning and the anchor, appending the three DNS items as
    /// `off` ("dns.system_settings" `failed` when a service was not put back).
    void release_dns(std::vector<protect::AppliedItem>& report);

    // Packet-filter anchor.

    /// Writes the anchor file and loads it; `block_encrypted` adds the
    /// encrypted-DNS resolver table. The error is the write's or pfctl's text.
    [[nodiscard]] Status write_pf_anchor(bool block_encrypted);
    /// Writes the anchor and appends "dns.block_other_resolvers" and "dns.block_encrypted".
    void apply_packet_filter(bool block_encrypted, std::vector<protect::AppliedItem>& report);
    /// Empties the anchor (not in a dry run that never loaded it); the file stays.
    void flush_pf_anchor();

    // Managed browser policies, the launchd plists and the hardening items.

    /// Writes (or removes) each managed browser's policy file and appends the
    /// browser items: one per written file of an installed browser, the
    /// summary, Safari's and the unmanaged browsers'.
    void apply_browser_policies(const protect::BrowserPolicy& browsers, std::vector<protect::AppliedItem>& report);
    /// Records the launchd plists that exist with the text they must keep.
    void record_expected_plists();
    /// Locks or unlocks the installed files and appends what macOS can and cannot harden.
    void apply_hardening(const protect::ProtectionPolicy& policy, std::vector<protect::AppliedItem>& report);
    /// Whether an application of this name is in one of the application folders.
    bool app_installed(std::string_view app) const;

    // Immutable flags.

    /// Flags (or unflags) the Davidudu, its launchd plists and the Duvire app
    /// with "schg"; the errors of failed runs joined with "; ".
    [[nodiscard]] Status set_immutable(bool lock);

    const runner::Runner& runner() const { return m_runner; }
    const PlatformPaths& paths() const { return m_paths; }
    const std::map<std::string, std::vector<std::string>>& original_dns() const { return m_original_dns; }
    const std::set<std::string>& pinned_services() const { return m_pinned_services; }
    bool dns_pinned() const { return m_dns_pinned; }
    bool pf_loaded() const { return m_pf_loaded; }
    const std::vector<std::filesystem::path>& locked() const { return m_locked; }
    std::map<std::filesystem::path, std::string>& expected_files() { return m_expected_files; }

private:
    void verify_network(const protect::ProtectionPolicy& policy, int64_t now_ms,
                        std::vector<protect::TamperEvent>& events);
    void verify_files(int64_t now_ms, std::vector<protect::TamperEvent>& events);
    void verify_locks(int64_t now_ms, std::vector<protect::TamperEvent>& events);
    /// Whether an announced restart ("planned-restart.json") is in force.
    bool restart_announced(int64_t now_ms) const;

    std::filesystem::path state_file(std::string_view name) const { return m_paths.state_dir / name; }
    std::string dry_run_mark() const { return m_runner.is_dry_run() ? " (dry run)" : ""; }
    void save_original_dns() const;
    void flush_resolver_caches();
    /// The pid in "shield.pid" when it names a process that is really our
    /// shield: our own executable, started no later than the file was written.
    std::optional<pid_t> verified_shield_pid(const std::filesystem::path& pid_file, pid_t pid) const;

    PlatformPaths m_paths;                                          // the installation layout
    runner::Runner m_runner;                                        // runs or records every command
    std::shared_ptr<Os> m_os;                                       // the system queries and signals
    std::vector<std::filesystem::path> m_locked;                    // immutable targets at the last locking
    std::optional<runner::Child> m_shield_child;                    // the launcher of the last shield (real runs)
    std::optional<int64_t> m_shield_started_ms;                     // monotonic: when show_shield last ran
    std::set<std::string> m_pinned_services;                        // services known to use the local resolver
    std::map<std::string, std::vector<std::string>> m_original_dns; // each service's servers before pinning
    std::map<std::filesystem::path, std::string> m_expected_files;  // files written with the content they must keep
    bool m_dns_pinned = false;                                      // apply pinned the network DNS
    bool m_pf_loaded = false;                                       // this object loaded the anchor
};

/// The person at the console as the OS facade sees it: none when the console
/// cannot be read or belongs to root (the login window).
std::optional<ConsoleUser> read_console_user(const Os& os);

} // namespace omba::platform
