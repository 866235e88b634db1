#pragma once

// A platform that does nothing but answer what a test sets and write down
// every call, in order.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "davidudu/platform/platform.h"

namespace omba::davidudu::daemon::testing {

class FakePlatform final : public platform::Platform {
public:
    struct Calls {
        std::vector<std::string> log; // "relaunch {name}", "show {text}", "hide", "verify", "apply", "uninstall"
    };

    std::optional<platform::ConsoleUser> console;
    std::vector<std::string> dns_servers;
    bool shield_running = false;
    bool fail_relaunch = false;
    bool fail_show = false;
    bool fail_uninstall = false;
    std::vector<protect::TamperEvent> verify_events; // handed out by the next verify
    std::function<void()> while_verifying;           // runs inside verify (a tool that takes its time)
    std::vector<protect::AppliedItem> applied_items;
    /// What lockdown_facts answers; none answers "no facts in tests".
    std::optional<platform::Facts> facts;
    Calls calls;

    std::string describe() const override { return "test platform"; }
    std::optional<platform::ConsoleUser> console_user() const override { return console; }
    Result<std::string> relaunch_duvire(const platform::ConsoleUser& user) override {
        calls.log.push_back("relaunch " + user.name);
        if (fail_relaunch)
            return Error("launchctl kickstart exited 1: no such job");
        return std::string("launchctl kickstart");
    }
    Status show_shield(const platform::ConsoleUser&, const std::string& message) override {
        calls.log.push_back("show " + message);
        if (fail_show)
            return Error("no session for the shield");
        shield_running = true;
        return ok();
    }
    Status hide_shield() override {
        calls.log.push_back("hide");
        shield_running = false;
        return ok();
    }
    bool shield_alive(const platform::ConsoleUser&) override { return shield_running; }
    std::vector<std::string> network_dns_servers() const override { return dns_servers; }
    void apply(const protect::ProtectionPolicy&, std::vector<protect::AppliedItem>& report) override {
        calls.log.push_back("apply");
        report.insert(report.end(), applied_items.begin(), applied_items.end());
    }
    std::vector<protect::TamperEvent> verify(const protect::ProtectionPolicy&, int64_t) override {
        calls.log.push_back("verify");
        if (while_verifying)
            while_verifying();
        return std::exchange(verify_events, {});
    }
    bool safe_boot() const override { return false; }
    Result<platform::Facts> lockdown_facts() const override {
        if (facts)
            return *facts;
        return Error("no facts in tests");
    }
    Status uninstall() override {
        calls.log.push_back("uninstall");
        if (fail_uninstall)
            return Error("the uninstall script could not start");
        return ok();
    }
};

} // namespace omba::davidudu::daemon::testing
