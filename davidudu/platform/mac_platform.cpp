#include "davidudu/platform/mac_platform.h"

#include <array>

#include <fmt/format.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "davidudu/common/files.h"
#include "davidudu/platform/browser_policy.h"
#include "runner/tool_paths.h"

namespace omba::platform {

namespace fs = std::filesystem;
namespace tool = runner::tool;

namespace {

constexpr std::string_view kDuvireLabel = "com.omba.duvire";
constexpr size_t kStateFileLimit = 1u << 20;

} // namespace

MacPlatform::MacPlatform(PlatformPaths paths, runner::Runner runner, std::shared_ptr<Os> os)
    : m_paths(std::move(paths)), m_runner(std::move(runner)), m_os(std::move(os)) {
    const fs::path file = state_file("dns-original.json");
    auto text = io::read_file(file, kStateFileLimit);
    if (!text)
        return; // missing or unreadable: nothing remembered
    auto map = json::read_text<std::map<std::string, std::vector<std::string>>>(*text);
    if (map) {
        m_original_dns = std::move(map).value();
        return;
    }
    std::error_code ignored;
    fs::rename(file, state_file("dns-original.corrupt"), ignored);
}

std::string MacPlatform::describe() const {
    if (m_paths.dev)
        return fmt::format("dev run under {}, no privileged actions", m_paths.root);
    return "root LaunchDaemon";
}

std::optional<ConsoleUser> read_console_user(const Os& os) {
    auto owner = os.console_owner();
    if (!owner || *owner == 0)
        return std::nullopt;
    ConsoleUser user;
    user.uid = *owner;
    user.name = os.user_name(*owner).value_or(std::to_string(*owner));
    return user;
}

std::optional<ConsoleUser> MacPlatform::console_user() const {
    return read_console_user(*m_os);
}

Result<std::string> MacPlatform::relaunch_duvire(const ConsoleUser& user) {
    const std::string uid = std::to_string(user.uid);
    const std::string service = fmt::format("gui/{}/{}", uid, kDuvireLabel);
    if (m_runner.run(tool::launchctl, {"kickstart", "-k", service}).ok())
        return fmt::format("launchctl kickstart{}", dry_run_mark());
    if (m_runner.run(tool::launchctl, {"bootstrap", "gui/" + uid, m_paths.agent_plist.string()}).ok() &&
        m_runner.run(tool::launchctl, {"kickstart", service}).ok())
        return std::string("launchctl bootstrap");
    OMBA_TRY(m_runner.run(tool::launchctl, {"asuser", uid, std::string(tool::sudo), "-u", user.name,
                                            std::string(tool::open), "-a", m_paths.duvire_app.string()}));
    return std::string("open -a");
}

bool MacPlatform::safe_boot() const {
    return m_os->safe_boot_value() == 1;
}

Result<Facts> MacPlatform::lockdown_facts() const {
    auto user = console_user();
    return gather_facts(m_runner, std::nullopt, user ? std::optional(user->name) : std::nullopt);
}

void MacPlatform::apply(const protect::ProtectionPolicy& policy, std::vector<protect::AppliedItem>& report) {
    if (policy.dns.enabled) {
        apply_dns_settings(report);
        apply_packet_filter(policy.dns.block_encrypted_dns, report);
    } else {
        release_dns(report);
    }
    apply_browser_policies(policy.browsers, report);
    record_expected_plists();
    apply_hardening(policy, report);
}

Status MacPlatform::set_immutable(bool lock) {
    const std::string flag = lock ? "schg" : "noschg";
    const std::array<std::pair<fs::path, bool>, 4> targets{{
        {m_paths.davidudu_exe, false},
        {m_paths.daemon_plist, false},
        {m_paths.agent_plist, false},
        {m_paths.duvire_app, true},
    }};
    std::vector<fs::path> present;
    std::string errors;
    for (const auto& [path, recursive] : targets) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(path, error)))
            continue;
        present.push_back(path);
        std::vector<std::string> args;
        if (recursive)
            args.push_back("-R");
        args.push_back(flag);
        args.push_back(path.string());
        auto answer = m_runner.run(tool::chflags, std::move(args));
        if (!answer.ok())
            errors += (errors.empty() ? "" : "; ") + answer.error().message;
    }
    m_locked = lock ? std::move(present) : std::vector<fs::path>{};
    if (!errors.empty())
        return Error(std::move(errors));
    return ok();
}

Status MacPlatform::uninstall() {
    // The order matters: the network gets its resolvers back before anything
    // else, and nothing is started unless the files could be unlocked.
    // A service not put back is logged and keeps its record; the rest goes on.
    (void)restore_original_dns();
    flush_pf_anchor();
    for (const auto& browser : kManagedBrowsers) {
        fs::path file = m_paths.managed_prefs / fmt::format("{}.plist", browser.bundle_id);
        if (m_expected_files.contains(file)) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    (void)hide_shield();
    OMBA_TRY(set_immutable(false));
    // Through the root file writer: a link in the marker's place is replaced, never written through.
    (void)davidudu::write_atomic(state_file("uninstall-accepted"), std::to_string(m_os->wall_ms()));
    const std::string script = m_paths.uninstall_script.string();
    if (m_runner.is_dry_run()) {
        OMBA_TRY(m_runner.run(tool::bash, {script, "--from-davidudu"}));
        return ok();
    }
    auto child = m_os->start(m_runner.tools().resolve(tool::bash), {script, "--from-davidudu"}, runner::Output::Inherit,
                             runner::Session::New);
    if (!child)
        return Error(fmt::format("{}: {}", script, child.error().message));
    return ok();
}

} // namespace omba::platform
