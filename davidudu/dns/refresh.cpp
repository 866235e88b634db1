#include "davidudu/dns/refresh.h"

#include <fmt/format.h>

namespace omba::dns {

namespace {

using protect::Applied;

bool file_exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

} // namespace

protect::ProtectionReport refresh_filter_and_report(const RefreshInputs& inputs,
                                                    std::optional<DomainDatabase>& device_db) {
    const protect::ProtectionPolicy& policy = inputs.policy;
    if (!device_db)
        device_db = obtain_domain_database(inputs.state_dir, inputs.log, inputs.pinned_key);

    std::string source = device_db ? device_db->source : std::string(kSourceListsOnly);
    if (inputs.resolver != nullptr)
        inputs.resolver->set_filter(build_domain_filter(policy.dns, device_db));

    protect::ProtectionReport report;
    report.version = policy.version;
    if (!policy.dns.enabled)
        report.push("dns.resolver", Applied::Off, "");
    else if (inputs.resolver != nullptr && inputs.resolver_listening)
        report.push("dns.resolver", Applied::On, fmt::format("categories from the {}", source));
    else
        report.push("dns.resolver", Applied::Failed, "the local resolver is not listening on port 53");

    if (inputs.platform_apply)
        inputs.platform_apply(policy, report);

    report.push("watchdog", Applied::On,
                fmt::format("relaunch after {} s of silence; shield after {} attempts", inputs.relaunch_after_ms / 1000,
                            inputs.relaunch_attempts));
    report.push("fail_closed", policy.hold_when_blind ? Applied::On : Applied::Off, "");

    bool lockdown_on = file_exists(inputs.state_dir / "lockdown.json");
    bool lockdown_level = policy.level == protect::ProtectionLevel::Lockdown;
    if (!lockdown_on && !lockdown_level)
        report.push("lockdown.admin_transfer", Applied::Off, "");
    else if (!lockdown_on)
        report.push("lockdown.admin_transfer", Applied::NeedsSetup,
                    "Finish turning on Lockdown in Settings \xE2\x86\x92 Protection");
    else if (!lockdown_level)
        report.push("lockdown.admin_transfer", Applied::On,
                    "still on: turning Lockdown off is its own step (Settings \xE2\x86\x92 Protection)");
    else
        report.push("lockdown.admin_transfer", Applied::On, "");

    if (lockdown_on && file_exists(inputs.state_dir / "bitlocker.key")) {
        if (file_exists(inputs.state_dir / "bitlocker-sealed.json"))
            report.push("lockdown.bitlocker", Applied::On,
                        "only the household's recovery key opens this disk outside Windows");
        else if (file_exists(inputs.state_dir / "bitlocker-escrowed.json"))
            report.push("lockdown.bitlocker", Applied::NeedsSetup,
                        "the household holds Omba's BitLocker recovery key; removing the old keys did not finish yet");
        else if (inputs.seat_held)
            report.push("lockdown.bitlocker", Applied::NeedsSetup,
                        "storing Omba's BitLocker recovery key with the household");
        else
            report.push("lockdown.bitlocker", Applied::NeedsSetup,
                        "connect a household so it can keep this PC's BitLocker recovery key; until then the old "
                        "recovery key still opens the disk");
    }

    if (policy.dns.enabled)
        for (protect::AppliedItem& item : report.items)
            if (item.id.size() >= 3 && item.id.starts_with("dns") && item.state == Applied::Off && item.detail.empty())
                item.detail = "paused for now: Omba's screen judge is the defence";
    return report;
}

std::optional<std::string> need_text(const protect::AppliedItem& item) {
    if (item.state == Applied::NeedsSetup)
        return item.detail.empty() ? fmt::format("Set up {}", item.id) : item.detail;
    if (item.state == Applied::Failed)
        return fmt::format("{} is not working: {}", item.id, item.detail);
    return std::nullopt;
}

std::vector<std::string> needs_of(const protect::ProtectionReport& report) {
    std::vector<std::string> needs;
    for (const protect::AppliedItem& item : report.items)
        if (std::optional<std::string> need = need_text(item))
            if (needs.empty() || needs.back() != *need)
                needs.push_back(std::move(*need));
    return needs;
}

} // namespace omba::dns
