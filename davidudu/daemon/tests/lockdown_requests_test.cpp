// Lockdown through the daemon's state: the steps' replies and refusals, plan
// runs against the stateful directory-services fakes, and the boot tasks of a
// run that is not a development run.

#include "davidudu/daemon/lockdown_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access/password_record.h"
#include "base/io/files.h"
#include "base/json/json.h"
#include "base/text/utf8.h"
#include "davidudu/common/gate/gate.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/daemon/requests.h"
#include "davidudu/daemon/tests/fake_platform.h"
#include "davidudu/lockdown/audit.h"
#include "davidudu/lockdown/command.h"
#include "davidudu/lockdown/mac_plan.h"
#include "davidudu/platform/facts.h"
#include "platform_fixture.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using protect::Applied;
using protect::AppliedItem;

constexpr int64_t kNow = 1700000000000;
constexpr std::string_view kAlicePassword = "alice's login pw";

std::string initial_machine() {
    std::string rights;
    for (std::string_view right : lockdown::kDelegatedRights)
        rights += std::string(rights.empty() ? "" : ", ") + "\"" + std::string(right) + "\": \"<dict>rule of " +
                  std::string(right) + "</dict>\"";
    return R"({"users": {"root": {"uid": 0, "password": "root-password", "token": false},
                         "alice": {"uid": 501, "password": "alice's login pw", "token": true}},
              "groups": {"admin": {"members": ["root", "alice"]}, "_lpadmin": {"members": []},
                         "_developer": {"members": []}},
              "rights": {)" +
           rights + R"(},
              "acl": {"/Applications": []},
              "guest": true, "sip": true, "filevault": "FileVault is Off."})";
}

std::string outcome_of(const wire::DaviduduToApp& reply) {
    if (const auto* error = std::get_if<wire::reply::Error>(&reply))
        return error->code + ": " + error->message;
    return std::string(wire::kind_of(reply));
}

std::vector<AppliedItem> items_of(const wire::DaviduduToApp& reply) {
    const auto* report = std::get_if<wire::reply::Report>(&reply);
    EXPECT_NE(report, nullptr) << outcome_of(reply);
    if (report == nullptr)
        return {};
    EXPECT_EQ(report->report.version, 0u);
    return report->report.items;
}

class LockdownRequestsTest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        set_state(initial_machine());
        load(false);
    }

    /// The daemon's state under its own root: a development run or not.
    void load(bool dev) {
        paths = Paths::make((m_dir / (dev ? "dev-root" : "root-run")).string(), dev);
        ASSERT_TRUE(paths.ensure_dirs().ok());
        auto owned = std::make_unique<testing::FakePlatform>();
        fake = owned.get();
        ::testing::internal::CaptureStdout();
        daemon = DaviduduState::load(paths, std::move(owned), WatchdogTimings{}, kNow);
        ::testing::internal::GetCapturedStdout();
        daemon.lockdown_runner = make_runner(false);
        files = lockdown::LockdownPaths::under(paths.state_dir);
        gather();
    }

    /// The console user's facts as the machine now stands.
    void gather() {
        fake->facts = must(platform::gather_facts(make_runner(false), std::string("alice"), std::nullopt));
    }

    wire::DaviduduToApp step(std::string name, std::string password = {},
                             std::optional<access::GateTicket> ticket = std::nullopt) {
        ::testing::internal::CaptureStdout();
        wire::DaviduduToApp reply = handle_request(
            daemon, wire::request::Lockdown{std::move(name), wire::Redacted{std::move(password)}, std::move(ticket)},
            kNow);
        logged += ::testing::internal::GetCapturedStdout();
        return reply;
    }

    void boot_tasks() {
        ::testing::internal::CaptureStdout();
        lockdown_boot_tasks(daemon, kNow);
        logged += ::testing::internal::GetCapturedStdout();
    }

    /// A gate that asks for tickets: the password method alone.
    void configure_gate() {
        daemon.gate.configured = true;
        daemon.gate.password = must(access::make_record("gate pw"));
        daemon.gate.settings = access::AccessSettings{};
        daemon.save_gate(kNow);
    }

    std::string duvire_key() const { return must(io::read_file(files.duvire_key, 4096)); }

    void lock_down() {
        const std::vector<AppliedItem> items = items_of(step("apply", std::string(kAlicePassword)));
        ASSERT_FALSE(items.empty());
        ASSERT_EQ(items.back().state, Applied::On) << items.back().detail;
        ASSERT_TRUE(lockdown::lockdown_is_on(paths.state_dir));
        gather();
    }

    Paths paths;
    DaviduduState daemon;
    testing::FakePlatform* fake = nullptr;
    lockdown::LockdownPaths files;
    std::string logged;
};

TEST_F(LockdownRequestsTest, PlanShowsPlaceholdersAndChangesNothing) {
    clear_calls();
    const json::Value before = state();
    const std::vector<AppliedItem> items = items_of(step("plan"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, "lockdown.plan");
    EXPECT_EQ(items[0].state, Applied::Off);
    EXPECT_NE(items[0].detail.find("<your-password>"), std::string::npos) << items[0].detail;
    EXPECT_NE(items[0].detail.find("<duvire-password>"), std::string::npos) << items[0].detail;
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(lockdown::lockdown_is_on(paths.state_dir));
}

TEST_F(LockdownRequestsTest, RefusalsAndUnknownSteps) {
    const struct {
        const char* desc;
        std::optional<platform::Facts> facts;
        std::string step;
        std::string password;
        std::string outcome;
    } cases[] = {
        {"no facts: plan", std::nullopt, "plan", "", "facts: no facts in tests"},
        {"no facts: apply", std::nullopt, "apply", "pw", "facts: no facts in tests"},
        {"refused before the password", platform::Facts{}, "apply", "", "refused: no console user to transfer from"},
        {"refused: plan", platform::Facts{}, "plan", "", "refused: no console user to transfer from"},
        {"the password", fake->facts, "apply", "",
         "password: Lockdown needs your login password once, to hand the Mac's ownership over"},
        {"a hyphen is the command line's word", fake->facts, "break-glass", "",
         "unknown: not a lockdown step: \"break-glass\""},
        {"quoted and escaped", fake->facts, "a\"b\\c\n", "", "unknown: not a lockdown step: \"a\\\"b\\\\c\\n\""},
        {"case counts", fake->facts, "Plan", "", "unknown: not a lockdown step: \"Plan\""},
    };
    const json::Value machine = state();
    for (const auto& c : cases) {
        fake->facts = c.facts;
        EXPECT_EQ(outcome_of(step(c.step, c.password)), c.outcome) << c.desc;
    }
    EXPECT_EQ(state(), machine);
    EXPECT_FALSE(lockdown::lockdown_is_on(paths.state_dir));
}

TEST_F(LockdownRequestsTest, StatusWithLockdownOffAndOn) {
    const struct {
        const char* desc;
        std::optional<platform::Facts> facts;
        AppliedItem ready;
    } cases[] = {
        {"nobody at the console", std::nullopt, {"lockdown.ready", Applied::Unsupported, "no facts in tests"}},
        {"a Mac the plan refuses",
         platform::Facts{},
         {"lockdown.ready", Applied::Unsupported, "no console user to transfer from"}},
        {"ready", fake->facts, {"lockdown.ready", Applied::On, ""}},
    };
    for (const auto& c : cases) {
        fake->facts = c.facts;
        EXPECT_EQ(items_of(step("status")),
                  (std::vector<AppliedItem>{{"lockdown.admin_transfer", Applied::Off, ""}, c.ready}))
            << c.desc;
    }
    lock_down();
    EXPECT_EQ(items_of(step("status")), (std::vector<AppliedItem>{{"lockdown.admin_transfer", Applied::On, ""}}));
}

TEST_F(LockdownRequestsTest, ApplyRunsTheStepsAndReportsThem) {
    lock_down();
    const json::Value machine = state();
    const json::Value* admins = machine.find("groups")->find("admin")->find("members");
    EXPECT_EQ(*admins, must(json::parse(R"(["root","_ombaduvire"])"))) << json::write_compact(machine);
    EXPECT_NE(logged.find("omba-davidudu: lockdown: done: "), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kAlicePassword), std::string::npos) << logged;
    EXPECT_EQ(logged.find(duvire_key()), std::string::npos);
    // Every audit check holds on the machine Lockdown left.
    for (const AppliedItem& entry : items_of(step("audit"))) {
        EXPECT_TRUE(entry.id.starts_with("lockdown.audit.")) << entry.id;
        EXPECT_EQ(entry.state, Applied::On) << entry.id;
        EXPECT_EQ(entry.detail, "");
    }
    // Applied again, the plan is refused: the person is no longer an administrator.
    EXPECT_EQ(outcome_of(step("apply", std::string(kAlicePassword))).rfind("refused: alice is not an administrator", 0),
              0u);
}

TEST_F(LockdownRequestsTest, FailedApplyIsUndoneAndReported) {
    set_faults(R"([{"tool": "dseditgroup", "args": ["-d", "alice"], "action": "fail", "code": 1,
                    "output": "dseditgroup: no such group"}])");
    const std::vector<AppliedItem> items = items_of(step("apply", std::string(kAlicePassword)));
    ASSERT_GE(items.size(), 3u);
    const AppliedItem& last = items.back();
    EXPECT_EQ(last.id, "lockdown.admin_transfer");
    EXPECT_EQ(last.state, Applied::Failed);
    EXPECT_NE(last.detail.find("failed at "), std::string::npos) << last.detail;
    bool failed_step = false, rolled_back = false;
    for (const AppliedItem& entry : items) {
        failed_step |= entry.state == Applied::Failed && entry.id != "lockdown.admin_transfer";
        rolled_back |= entry.id == "lockdown.rolled_back" && entry.state == Applied::Off;
    }
    EXPECT_TRUE(failed_step);
    EXPECT_TRUE(rolled_back);
    EXPECT_FALSE(lockdown::lockdown_is_on(paths.state_dir));
}

TEST_F(LockdownRequestsTest, BreakGlassTicketIsSpentOnItsFirstUse) {
    lock_down();
    configure_gate();
    EXPECT_EQ(outcome_of(step("break_glass")), "gated: break_glass needs the access gate first");
    const access::GateTicket uninstall = gate::mint_ticket(daemon.gate.key_b64, "uninstall", "password", kNow);
    EXPECT_EQ(outcome_of(step("break_glass", "", uninstall)),
              "wrong_ticket: a uninstall ticket does not allow break_glass");
    EXPECT_TRUE(lockdown::lockdown_is_on(paths.state_dir));

    const access::GateTicket ticket = gate::mint_ticket(daemon.gate.key_b64, "break_glass", "password", kNow);
    const std::vector<AppliedItem> items = items_of(step("break_glass", std::string(kAlicePassword), ticket));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().state, Applied::On) << items.back().detail;
    EXPECT_FALSE(lockdown::lockdown_is_on(paths.state_dir));
    const std::string saved = must(io::read_file(paths.state_file("gate.json"), 1 << 20));
    EXPECT_NE(saved.find(ticket.mac), std::string::npos) << "the spent ticket is saved";

    gather();
    EXPECT_EQ(outcome_of(step("break_glass", "", ticket)).rfind("spent: ", 0), 0u) << outcome_of(step("status"));
}

TEST_F(LockdownRequestsTest, BreakGlassSpendsTheTicketEvenWhenRefused) {
    configure_gate();
    const access::GateTicket ticket = gate::mint_ticket(daemon.gate.key_b64, "break_glass", "password", kNow);
    EXPECT_EQ(outcome_of(step("break_glass", "", ticket)), "refused: there is no duvire account: Lockdown is not on");
    EXPECT_EQ(outcome_of(step("break_glass", "", ticket)).rfind("spent: ", 0), 0u);
}

TEST_F(LockdownRequestsTest, BootRotatesWhenNobodyIsAtTheConsole) {
    lock_down();
    const std::string first = duvire_key();
    logged.clear();
    boot_tasks();
    EXPECT_NE(logged.find("omba-davidudu: lockdown rotation: done: key.stage, duvire.reset, key.commit\n"),
              std::string::npos)
        << logged;
    const std::string second = duvire_key();
    EXPECT_NE(second, first);
    EXPECT_EQ(logged.find(second), std::string::npos);
    EXPECT_TRUE(daemon.recent_tamper.empty()) << daemon.recent_tamper.back().detail;
    // The account now answers to the new password only.
    EXPECT_EQ(*state().find("users")->find("_ombaduvire")->find("password"), json::Value(second));
}

TEST_F(LockdownRequestsTest, BootPostponesTheRotationWhenSomeoneIsAtTheConsole) {
    lock_down();
    const std::string first = duvire_key();
    fake->console = platform::ConsoleUser{"alice", 501};
    logged.clear();
    boot_tasks();
    EXPECT_NE(
        logged.find("omba-davidudu: lockdown: someone is logged in; the duvire password rotates at the next boot"),
        std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("lockdown rotation"), std::string::npos);
    EXPECT_EQ(duvire_key(), first);
    EXPECT_TRUE(daemon.recent_tamper.empty());
}

TEST_F(LockdownRequestsTest, BootAuditFailureIsATamperEvent) {
    lock_down();
    fake->console = platform::ConsoleUser{"alice", 501};
    // Someone put the person back among the administrators.
    json::Value machine = state();
    machine.as_object().find("groups")->as_object().find("admin")->as_object().find("members")->as_array().push_back(
        json::Value("alice"));
    set_state(json::write_compact(machine));
    boot_tasks();
    ASSERT_EQ(daemon.recent_tamper.size(), 1u);
    const protect::TamperEvent& event = daemon.recent_tamper.back();
    EXPECT_EQ(event.kind, protect::TamperKind::AdminChanged);
    EXPECT_FALSE(event.repaired);
    EXPECT_EQ(event.at_ms, kNow);
    EXPECT_TRUE(event.detail.starts_with("lockdown audit failed: ")) << event.detail;
    EXPECT_EQ(event.detail.find("lockdown.audit."), std::string::npos) << event.detail;
    bool named = false;
    for (const lockdown::AuditCheck& check : lockdown::audit_lockdown("alice"))
        named |= event.detail.find(check.label) != std::string::npos;
    EXPECT_TRUE(named) << event.detail;
}

TEST_F(LockdownRequestsTest, BootRotationFailureIsATamperEvent) {
    lock_down();
    set_faults(R"([{"tool": "sysadminctl", "args": ["-resetPasswordFor"], "action": "fail", "code": 1,
                    "output": "sysadminctl: operation failed"}])");
    const std::string first = duvire_key();
    boot_tasks();
    EXPECT_EQ(duvire_key(), first);
    ASSERT_FALSE(daemon.recent_tamper.empty());
    const protect::TamperEvent& event = daemon.recent_tamper.front();
    EXPECT_EQ(event.kind, protect::TamperKind::AdminChanged);
    EXPECT_TRUE(event.detail.starts_with("the duvire password could not be rotated: failed at duvire.reset"))
        << event.detail;
    EXPECT_NE(logged.find("lockdown rotation: failed at duvire.reset"), std::string::npos) << logged;
}

TEST_F(LockdownRequestsTest, DevelopmentRunRecordsAndNeverRunsBootTasks) {
    load(true);
    clear_calls();
    const json::Value machine = state();
    const std::vector<AppliedItem> applied = items_of(step("apply", std::string(kAlicePassword)));
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back().state, Applied::On) << applied.back().detail;
    EXPECT_NE(logged.find("omba-davidudu: dry-run: "), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kAlicePassword), std::string::npos) << logged;
    EXPECT_EQ(state(), machine);

    // The audit runs no check.
    const std::vector<AppliedItem> audit = items_of(step("audit"));
    ASSERT_EQ(audit.size(), lockdown::audit_lockdown("alice").size());
    for (const AppliedItem& entry : audit)
        EXPECT_EQ(entry, (AppliedItem{entry.id, Applied::Failed, "not checked in a dev run"}));

    // Even with the marker under its root, a development run has no boot tasks.
    ASSERT_TRUE(io::write_atomic(files.marker, "{}").ok());
    logged.clear();
    clear_calls();
    boot_tasks();
    EXPECT_EQ(logged, "");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(daemon.recent_tamper.empty());
}

TEST(LockdownReportItems, OrderOfAFailedRunWithRollbackErrors) {
    lockdown::Outcome outcome;
    outcome.ran = {"a", "b"};
    outcome.skipped = {"s"};
    outcome.failed = std::make_pair(std::string("c"), std::string("c exited 1: no"));
    outcome.rolled_back = {"b", "a"};
    outcome.rollback_errors = {{"a", "a exited 2: stuck"}};
    const std::vector<AppliedItem> items = lockdown_report_items(outcome);
    EXPECT_EQ(items, (std::vector<AppliedItem>{{"lockdown.a", Applied::On, ""},
                                               {"lockdown.b", Applied::On, ""},
                                               {"lockdown.s", Applied::On, "already so"},
                                               {"lockdown.c", Applied::Failed, "c exited 1: no"},
                                               {"lockdown.rolled_back", Applied::Off, "b, a"},
                                               {"lockdown.rollback.a", Applied::Failed, "a exited 2: stuck"},
                                               {"lockdown.admin_transfer", Applied::Failed, outcome.summary()}}));

    lockdown::Outcome skipped;
    skipped.skipped = {"x", "y"};
    skipped.completed = true;
    EXPECT_EQ(lockdown_report_items(skipped),
              (std::vector<AppliedItem>{{"lockdown.x", Applied::On, "already so"},
                                        {"lockdown.y", Applied::On, "already so"},
                                        {"lockdown.admin_transfer", Applied::On, skipped.summary()}}));
}

TEST_F(LockdownRequestsTest, IncompleteRollbackIsATamperEventCutAtACharacter) {
    lockdown::Outcome outcome;
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "\u00e9"; // two bytes each: the 300-byte limit falls inside one
    outcome.failed = std::make_pair(std::string("c"), accents);
    outcome.rollback_errors = {{"a", "a exited 2: stuck"}};
    ::testing::internal::CaptureStdout();
    note_lockdown_outcome(daemon, outcome, kNow);
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("lockdown: " + outcome.summary()), std::string::npos);
    ASSERT_EQ(daemon.recent_tamper.size(), 1u);
    const protect::TamperEvent& event = daemon.recent_tamper.back();
    EXPECT_EQ(event.kind, protect::TamperKind::AdminChanged);
    EXPECT_EQ(event.detail.size(), 299u);
    EXPECT_TRUE(text::is_valid_utf8(event.detail));
    EXPECT_TRUE(event.detail.starts_with("lockdown rollback incomplete: failed at c: "));
    EXPECT_EQ(event, tamper_event(protect::TamperKind::AdminChanged, kNow,
                                  "lockdown rollback incomplete: " + outcome.summary(), false));

    // A complete run or a clean rollback records nothing.
    outcome.rollback_errors.clear();
    ::testing::internal::CaptureStdout();
    note_lockdown_outcome(daemon, outcome, kNow);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(daemon.recent_tamper.size(), 1u);
}

} // namespace
} // namespace omba::davidudu::daemon
