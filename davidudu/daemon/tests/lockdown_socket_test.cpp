// Lockdown requests over the real socket: a development run of the program
// with the directory-services fakes as its tools and a console of the test's
// choosing, asked by the system's Python.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "davidudu/daemon/tests/socket_client.h"
#include "davidudu/lockdown/audit.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using testing::hello_line;
using testing::Script;
using testing::SocketClient;

const char* const kFakeTools[] = {"networksetup", "pfctl",    "scutil",  "route",   "ipconfig", "launchctl",
                                  "dscacheutil",  "killall",  "chflags", "bash",    "dscl",     "dseditgroup",
                                  "sysadminctl",  "security", "chmod",   "csrutil", "defaults", "fdesetup"};

std::string lockdown_line(uint64_t id, std::string_view step, std::string_view rest = "") {
    return "{\"id\":" + std::to_string(id) +
           ",\"msg\":{\"kind\":\"lockdown\",\"step\":" + json::to_text(std::string(step)) + ",\"admin_password\":\"\"" +
           std::string(rest) + "}}";
}

/// The messages the client received, in order.
std::vector<json::Value> messages(const std::vector<std::string>& output) {
    std::vector<json::Value> out;
    for (const std::string& line : output) {
        if (!line.starts_with("0 "))
            continue;
        Result<json::Value> envelope = json::parse(std::string_view(line).substr(2));
        if (envelope.ok() && envelope->find("msg") != nullptr)
            out.push_back(*envelope->find("msg"));
    }
    return out;
}

std::string text_of(const json::Value& message, std::string_view key) {
    const json::Value* value = message.find(key);
    return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

/// "code: message" of an error, else the kind.
std::string outcome_of(const json::Value& message) {
    if (text_of(message, "kind") == "error")
        return text_of(message, "code") + ": " + text_of(message, "message");
    return text_of(message, "kind");
}

const json::Array& items_of(const json::Value& message) {
    static const json::Array none;
    const json::Value* report = message.find("report");
    const json::Value* items = report != nullptr ? report->find("items") : nullptr;
    EXPECT_NE(items, nullptr) << json::write_compact(message);
    return items != nullptr && items->is_array() ? items->as_array() : none;
}

class LockdownSocketRun : public testing::DevRunTest {
protected:
    void SetUp() override { prepare_machine(kFakeTools); }

    /// The fakes' machine: the console user, an administrator or not, and the duvire account when asked.
    void machine_with(bool admin, bool duvire) {
        const std::string p = json::to_text(person);
        std::string users = R"("root": {"uid": 0, "password": "root-pw", "token": false}, )" + p + R"(: {"uid": )" +
                            std::to_string(uid) + R"(, "password": "person-pw", "token": true})";
        std::string admins = R"("root")" + std::string(admin ? ", " + p : "");
        if (duvire) {
            users += R"(, "_ombaduvire": {"uid": 499, "password": "duvire-pw", "token": true})";
            admins += R"(, "_ombaduvire")";
        }
        std::ofstream(machine / "state" / "state.json")
            << R"({"users": {)" << users << R"(}, "groups": {"admin": {"members": [)" << admins
            << R"(]}, "_lpadmin": {"members": []}, "_developer": {"members": []}}, "rights": {},)"
            << R"( "acl": {"/Applications": []}, "guest": false, "sip": true, "filevault": "FileVault is Off."})";
    }

    void start(const fs::path& console_file) { DevRunTest::start(dev_run_on_machine(console_file)); }
    void start() { start(console); }

    std::vector<json::Value> talk(const Script& script) {
        SocketClient client(paths.socket, script.value());
        const std::vector<std::string> output = client.finish();
        std::vector<json::Value> got = messages(output);
        EXPECT_FALSE(got.empty()) << client.output();
        if (!got.empty())
            got.erase(got.begin()); // the welcome
        return got;
    }
};

TEST_F(LockdownSocketRun, PlanAuditStatusAndAnUnknownStep) {
    machine_with(true, false);
    start();
    const std::vector<json::Value> got = talk(Script()
                                                  .open()
                                                  .ask(0, hello_line(1))
                                                  .ask(0, lockdown_line(2, "plan"))
                                                  .ask(0, lockdown_line(3, "audit"))
                                                  .ask(0, lockdown_line(4, "status"))
                                                  .ask(0, lockdown_line(5, "break-glass")));
    ASSERT_EQ(got.size(), 4u);

    const json::Array& plan = items_of(got[0]);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(text_of(plan[0], "id"), "lockdown.plan");
    EXPECT_EQ(text_of(plan[0], "state"), "off");
    EXPECT_NE(text_of(plan[0], "detail").find("<your-password>"), std::string::npos);
    EXPECT_EQ(*got[0].find("report")->find("version"), json::Value(0u));

    const json::Array& audit = items_of(got[1]);
    EXPECT_EQ(audit.size(), lockdown::audit_lockdown(person).size());
    for (const json::Value& entry : audit) {
        EXPECT_TRUE(text_of(entry, "id").starts_with("lockdown.audit.")) << json::write_compact(entry);
        EXPECT_EQ(text_of(entry, "state"), "failed");
        EXPECT_EQ(text_of(entry, "detail"), "not checked in a dev run");
    }

    EXPECT_EQ(json::write_compact(got[2].find("report")->find("items") ? *got[2].find("report")->find("items")
                                                                       : json::Value()),
              R"([{"id":"lockdown.admin_transfer","state":"off"},{"id":"lockdown.ready","state":"on"}])");

    EXPECT_EQ(outcome_of(got[3]), "unknown: not a lockdown step: \"break-glass\"");
}

TEST_F(LockdownSocketRun, ApplyRefusedOnAMacThePlanRefuses) {
    machine_with(false, false);
    start();
    const std::vector<json::Value> got =
        talk(Script()
                 .open()
                 .ask(0, hello_line(1))
                 .ask(0, lockdown_line(2, "apply"))
                 .ask(0, "{\"id\":3,\"msg\":{\"kind\":\"lockdown\",\"step\":\"apply\",\"admin_password\":\"pw-xq7\"}}")
                 .ask(0, lockdown_line(4, "status")));
    ASSERT_EQ(got.size(), 3u);
    const std::string refusal = person + " is not an administrator: nothing to transfer (Lockdown may already be on)";
    // Refused, not asked for the password: the Mac is looked at first.
    EXPECT_EQ(outcome_of(got[0]), "refused: " + refusal);
    EXPECT_EQ(outcome_of(got[1]), "refused: " + refusal);
    const json::Array& status = items_of(got[2]);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(text_of(status[1], "state"), "unsupported");
    EXPECT_EQ(text_of(status[1], "detail"), refusal);
    stop();
    EXPECT_NE(daemon->out().find("stopped\n"), std::string::npos) << daemon->out();
    EXPECT_EQ(daemon->out().find("pw-xq7"), std::string::npos) << daemon->out();
}

TEST_F(LockdownSocketRun, StatusWithNobodyAtTheConsole) {
    machine_with(true, false);
    start(folder.path() / "no-console");
    const std::vector<json::Value> got =
        talk(Script().open().ask(0, hello_line(1)).ask(0, lockdown_line(2, "status")).ask(0, lockdown_line(3, "plan")));
    ASSERT_EQ(got.size(), 2u);
    const json::Array& status = items_of(got[0]);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(json::write_compact(status[0]), R"({"id":"lockdown.admin_transfer","state":"off"})");
    EXPECT_EQ(text_of(status[1], "id"), "lockdown.ready");
    EXPECT_EQ(text_of(status[1], "state"), "unsupported");
    const std::string facts_error = text_of(status[1], "detail");
    EXPECT_FALSE(facts_error.empty());
    // The same text answers the plan, as the facts error.
    EXPECT_EQ(outcome_of(got[1]), "facts: " + facts_error);
}

TEST_F(LockdownSocketRun, BreakGlassTicketIsSpentOnItsSecondUse) {
    machine_with(false, true);
    start();
    const std::vector<json::Value> got =
        talk(Script()
                 .open()
                 .ask(0, hello_line(1))
                 .ask(0, R"({"id":2,"msg":{"kind":"gate_configure","config":{"password":"correct horse"}}})")
                 .ask(0, R"({"id":3,"msg":{"kind":"gate_unlock","action":"break_glass","method":"password",)"
                         R"("secret":"correct horse"}})")
                 .ask(0, lockdown_line(4, "break_glass", ",\"ticket\":$TICKET"))
                 .ask(0, lockdown_line(5, "break_glass", ",\"ticket\":$TICKET")));
    ASSERT_EQ(got.size(), 4u);
    ASSERT_EQ(text_of(got[1], "kind"), "ticket") << json::write_compact(got[1]);
    const json::Array& items = items_of(got[2]);
    ASSERT_FALSE(items.empty()) << json::write_compact(got[2]);
    EXPECT_EQ(text_of(items.back(), "id"), "lockdown.admin_transfer");
    EXPECT_EQ(text_of(items.back(), "state"), "on") << json::write_compact(items.back());
    EXPECT_EQ(outcome_of(got[3]), "spent: the ticket was already used");
    // A development run only records what the plan would do.
    EXPECT_TRUE(daemon->wait_for_output("dry-run: ")) << daemon->out();
}

} // namespace
} // namespace omba::davidudu::daemon
