#include "app/commands/protection_commands.h"

#include <filesystem>
#include <system_error>

#include "app/commands/command.h"
#include "base/text/utf8.h"
#include "base/time/clock.h"
#include "duvire/davidudu_client/attach.h"
#include "duvire/monitor/monitor_text.h"
#include "duvire/runtime/duvire.h"
#include "sensing/mac_device.h"

namespace omba::commands {

namespace {

constexpr std::string_view kAdminTransfer = "lockdown.admin_transfer";
constexpr std::string_view kReady = "lockdown.ready";
constexpr std::string_view kRolledBack = "lockdown.rolled_back";
constexpr std::string_view kUndone = " Nothing was changed: every step was undone.";
constexpr std::string_view kDefaultReason = "Manual test from the Duvire's Diagnostics drawer.";
constexpr std::string_view kBadRung = "rung must be 1, 2 or 3";
constexpr std::string_view kStoppedNext = "Omba stopped. Move Omba Duvire to the Trash (or uninstall it) to finish.";
constexpr std::string_view kRemovingNext = "Omba's protections are off; the davidudu is removing Omba from this Mac.";
constexpr int64_t kTestLockMs = 15'000;

const protect::AppliedItem* first_with(const protect::ProtectionReport& report, std::string_view id) {
    for (const protect::AppliedItem& item : report.items)
        if (item.id == id)
            return &item;
    return nullptr;
}

template <class T> Result<T> from_client(wire::ClientResult<T> answer) {
    if (!answer.ok())
        return Error(answer.error().display());
    return std::move(answer.value());
}

Result<json::Value> lockdown_step(wire::DaviduduClient& davidudu, std::string_view step, std::string password,
                                  std::optional<access::GateTicket> ticket) {
    protect::ProtectionReport report =
        OMBA_TRY(from_client(davidudu.lockdown(step, std::move(password), std::move(ticket))));
    return lockdown_outcome(report.items);
}

// The Duvire's own executable, as text.
Result<std::string> own_executable() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error(error.message());
    return text::to_valid_utf8(exe.native());
}

} // namespace

ProtectionPeers ProtectionPeers::current() { return {davidudu_client::attached(), login_watchdog()}; }

Result<json::Value> lockdown_outcome(const std::vector<protect::AppliedItem>& items) {
    bool rolled_back = false;
    for (const protect::AppliedItem& item : items)
        rolled_back = rolled_back || item.id == kRolledBack;
    json::Array steps;
    for (const protect::AppliedItem& item : items) {
        if (item.state == protect::Applied::Failed)
            return Error(item.detail + std::string(rolled_back ? kUndone : ""));
        steps.emplace_back(item.id);
    }
    json::Object out;
    out.set("ok", json::Value(true));
    out.set("steps", json::Value(std::move(steps)));
    return json::Value(std::move(out));
}

Result<json::Value> lockdown_status(const ProtectionPeers& peers) {
    json::Object out;
    out.set("needs_password", json::Value(true));
    if (!peers.davidudu) {
        out.set("available", json::Value(false));
        out.set("on", json::Value(false));
        out.set("ready", json::Value(false));
        out.set("reason", json::Value(kLockdownNeedsDavidudu));
        return json::Value(std::move(out));
    }
    const protect::ProtectionReport report =
        OMBA_TRY(from_client(peers.davidudu->lockdown("status", std::string(), std::nullopt)));
    const protect::AppliedItem* transfer = first_with(report, kAdminTransfer);
    const protect::AppliedItem* ready = first_with(report, kReady);
    const bool is_ready = ready && ready->state == protect::Applied::On;
    out.set("available", json::Value(true));
    out.set("on", json::Value(transfer && transfer->state == protect::Applied::On));
    out.set("ready", json::Value(is_ready));
    out.set("reason", ready && !is_ready ? json::Value(ready->detail) : json::Value());
    return json::Value(std::move(out));
}

Result<json::Value> lockdown_apply(const ProtectionPeers& peers, std::string password) {
    if (!peers.davidudu)
        return Error(std::string(kLockdownNeedsDavidudu));
    return lockdown_step(*peers.davidudu, "apply", std::move(password), std::nullopt);
}

Result<json::Value> lockdown_off(const ProtectionPeers& peers, std::string password) {
    // The gate answers first, so a locked gate is what the person sees even
    // without a Davidudu.
    const std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    access::GateTicket ticket = OMBA_TRY(duvire->require("break_glass"));
    if (!peers.davidudu)
        return Error(std::string(kLockdownNeedsDavidudu));
    return lockdown_step(*peers.davidudu, "break_glass", std::move(password), std::move(ticket));
}

json::Value watchdog_status(const ProtectionPeers& peers) {
    json::Object out;
    out.set("feature_compiled", json::Value(true));
    if (peers.davidudu) {
        out.set("davidudu", json::Value(true));
        out.set("running", json::Value(true));
    } else {
        // The page reads "davidudu" in both forms.
        out.set("davidudu", json::Value(false));
        out.set("managed", json::Value(peers.watchdog->managed()));
        out.set("running", json::Value(peers.watchdog->is_running()));
    }
    return json::Value(std::move(out));
}

Result<json::Value> watchdog_install(const ProtectionPeers& peers) {
    if (!peers.davidudu) {
        const std::string exe = OMBA_TRY(own_executable());
        OMBA_TRY(peers.watchdog->install(exe));
    }
    return watchdog_status(peers);
}

Status watchdog_uninstall(const ProtectionPeers& peers) {
    const std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    OMBA_TRY(duvire->require("watchdog_uninstall"));
    peers.watchdog->uninstall();
    return ok();
}

Result<json::Value> duvire_uninstall(const ProtectionPeers& peers) {
    const std::shared_ptr<runtime::Duvire> duvire = OMBA_TRY(runtime::Duvire::opened());
    access::GateTicket ticket = OMBA_TRY(duvire->require("uninstall"));
    json::Object out;
    out.set("removed", json::Value(true));
    if (!peers.davidudu) {
        duvire->stop_monitor();
        peers.watchdog->uninstall();
        out.set("davidudu", json::Value(false));
        out.set("next", json::Value(kStoppedNext));
        return json::Value(std::move(out));
    }
    // A refusing Davidudu (Lockdown on) leaves everything running.
    OMBA_TRY(from_client(peers.davidudu->uninstall(ticket)));
    duvire->stop_monitor();
    out.set("davidudu", json::Value(true));
    out.set("next", json::Value(kRemovingNext));
    return json::Value(std::move(out));
}

Result<protect::Intervention> test_intervention(uint8_t rung, std::optional<std::string> reason, int64_t now_ms) {
    std::string text = reason ? std::move(*reason) : std::string(kDefaultReason);
    switch (rung) {
    case 1:
        return protect::Intervention(protect::intervention::Nudge{std::move(text)});
    case 2:
        return protect::Intervention(protect::intervention::Cover{std::move(text)});
    case 3:
        return protect::Intervention(protect::intervention::Lock{std::move(text), now_ms + kTestLockMs});
    default:
        return Error(std::string(kBadRung));
    }
}

Result<json::Value> enforcement_test(uint8_t rung, std::optional<std::string> reason) {
    const protect::Intervention shown = OMBA_TRY(test_intervention(rung, std::move(reason), now_ms()));
    // A device of its own; what it shows stays up after it is gone.
    platform::Device device = sensing::macos::device();
    OMBA_TRY(device.enforcer->apply(shown));
    json::Object out;
    out.set("ok", json::Value(true));
    out.set("rung", json::Value(static_cast<unsigned>(rung)));
    out.set("tier", json::Value(monitor::tier_name(device.enforcer->tier())));
    return json::Value(std::move(out));
}

Result<json::Value> enforcement_release() {
    platform::Device device = sensing::macos::device();
    OMBA_TRY(device.enforcer->release());
    json::Object out;
    out.set("ok", json::Value(true));
    return json::Value(std::move(out));
}

std::vector<Command> protection_commands() {
    std::vector<Command> c;
    c.push_back(command("enforcement_test", [](shell::AppHandle, uint8_t rung, std::optional<std::string> reason) {
        return enforcement_test(rung, std::move(reason));
    }, app_handle(), required<uint8_t>("rung"), optional<std::string>("reason")));
    c.push_back(command("enforcement_release", [](shell::AppHandle) { return enforcement_release(); }, app_handle()));
    c.push_back(command("watchdog_install", [] { return watchdog_install(ProtectionPeers::current()); }));
    c.push_back(command("duvire_uninstall", [] { return duvire_uninstall(ProtectionPeers::current()); }));
    c.push_back(command("lockdown_status", [] { return lockdown_status(ProtectionPeers::current()); }));
    c.push_back(command("lockdown_apply", [](std::string password) {
        return lockdown_apply(ProtectionPeers::current(), std::move(password));
    }, required<std::string>("password")));
    c.push_back(command("lockdown_off", [](std::string password) {
        return lockdown_off(ProtectionPeers::current(), std::move(password));
    }, required<std::string>("password")));
    c.push_back(command("watchdog_uninstall", [] { return watchdog_uninstall(ProtectionPeers::current()); }));
    c.push_back(command("watchdog_status", [] { return watchdog_status(ProtectionPeers::current()); }));
    return c;
}

} // namespace omba::commands
