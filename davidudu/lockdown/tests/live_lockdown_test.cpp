// Whole plans against the stateful directory-services fakes: accounts, groups,
// rights and settings live in one table the fakes keep, so every test can
// compare the machine before and after.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "davidudu/lockdown/audit.h"
#include "davidudu/lockdown/execute.h"
#include "davidudu/lockdown/mac_plan.h"
#include "davidudu/lockdown/rotation.h"
#include "platform_fixture.h"

namespace omba::lockdown {
namespace {

namespace fs = std::filesystem;
using platform::testing::PlatformTest;

// Spaces, quotes and a backslash: the password must still reach the tools as one word.
const std::string kAlicePassword = "alice's \"login\" pw\\";

std::string initial_machine(bool guest) {
    std::string rights;
    for (auto right : kDelegatedRights)
        rights += std::string(rights.empty() ? "" : ", ") + "\"" + std::string(right) + "\": \"<dict>rule of " +
                  std::string(right) + "</dict>\"";
    std::string password;
    json::append_quoted(password, kAlicePassword);
    return R"({"users": {"root": {"uid": 0, "password": "root-password", "token": false},
                         "alice": {"uid": 501, "password": )" +
           password + R"(, "token": true}},
              "groups": {"admin": {"members": ["root", "alice"]}, "_lpadmin": {"members": []},
                         "_developer": {"members": []}},
              "rights": {)" +
           rights + R"(},
              "acl": {"/Applications": []},
              "guest": )" +
           (guest ? "true" : "false") + R"(, "sip": true, "filevault": "FileVault is Off."})";
}

class LiveLockdownTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        set_state(initial_machine(true));
        m_start = accounts();
        m_lockdown_paths = LockdownPaths::under(m_paths.state_dir);
    }

    /// The machine's accounts and settings, without the fakes' own bookkeeping.
    json::Value accounts() const {
        json::Value value = state();
        value.as_object().erase("_fault_counts");
        return value;
    }

    platform::Facts facts() {
        return must(platform::gather_facts(make_runner(false), std::string("alice"), std::nullopt));
    }

    Outcome lock_down(const std::string& duvire_password) {
        auto plan = build_mac_lockdown_plan(facts(), m_lockdown_paths);
        EXPECT_TRUE(plan.ok()) << plan.error().message;
        Secrets secrets;
        secrets.your_password = kAlicePassword;
        secrets.duvire_password = duvire_password;
        LiveStepRunner live(make_runner(false));
        Outcome outcome = execute_plan(plan->steps, live, secrets);
        m_texts.push_back(render_plan(*plan));
        m_texts.push_back(outcome.summary());
        return outcome;
    }

    /// The audit entries that fail.
    std::vector<std::string> failing_audit(const std::string& duvire_password) {
        Secrets secrets;
        secrets.duvire_password = duvire_password;
        LiveStepRunner live(make_runner(false));
        std::vector<std::string> failing;
        for (const auto& entry : audit_lockdown("alice"))
            if (!check_passes(entry.check, secrets, live))
                failing.push_back(entry.label);
        return failing;
    }

    /// No secret shows in any text the plans produced, in the log or on any command line.
    void expect_secrets_kept(const std::vector<std::string>& secrets) {
        for (const auto& secret : secrets) {
            for (const auto& text : m_texts)
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
            for (const auto& line : m_log)
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
            bool fed = false;
            for (const auto& call : calls()) {
                for (const auto& arg : call.args)
                    EXPECT_EQ(arg.find(secret), std::string::npos) << call.tool << " " << arg;
                fed = fed || call.stdin_text.find(secret) != std::string::npos;
            }
            EXPECT_TRUE(fed) << "never reached a tool";
        }
    }

    /// A rotation that set `staged` on the account and stopped before committing it.
    void interrupt_rotation(const std::string& current, const std::string& staged) {
        Plan rotation = build_rotate_plan(m_lockdown_paths);
        rotation.steps.pop_back();
        Secrets secrets;
        secrets.duvire_password = current;
        secrets.new_duvire_password = staged;
        LiveStepRunner live(make_runner(false));
        ASSERT_TRUE(execute_plan(rotation.steps, live, secrets).completed);
    }

    void set_account_password(const std::string& name, const std::string& password) {
        json::Value machine = state();
        machine.as_object().find("users")->as_object().find(name)->as_object().set("password", json::Value(password));
        set_state(json::to_text(machine));
    }

    /// The machine as it was before Lockdown, with no Lockdown files and no faults.
    void reset_machine() {
        set_faults("[]");
        set_state(initial_machine(true));
        std::error_code ignored;
        for (const auto& file : {m_lockdown_paths.duvire_key, m_lockdown_paths.duvire_key_new, m_lockdown_paths.marker})
            fs::remove(file, ignored);
        fs::remove_all(m_lockdown_paths.authdb_backup, ignored);
    }

    /// Break-glass with the password in duvire.key gives the person everything back.
    void expect_break_glass_works() {
        auto plan = must(build_break_glass_plan(facts(), m_lockdown_paths));
        Secrets secrets;
        secrets.your_password = kAlicePassword;
        secrets.duvire_password = must(read_key_file(m_lockdown_paths.duvire_key));
        LiveStepRunner live(make_runner(false));
        Outcome outcome = execute_plan(plan.steps, live, secrets);
        m_texts.push_back(outcome.summary());
        ASSERT_TRUE(outcome.completed) << outcome.summary();
        json::Value machine = state();
        EXPECT_EQ(machine.find("users")->find("_ombaduvire"), nullptr);
        EXPECT_TRUE(machine.find("users")->find("alice")->find("token")->as_bool());
    }

    json::Value m_start;
    LockdownPaths m_lockdown_paths;
    std::vector<std::string> m_texts; // every rendered plan and summary
};

const json::Value* user(const json::Value& machine, const std::string& name) {
    return machine.find("users")->find(name);
}

bool in_group(const json::Value& machine, const std::string& group, const std::string& name) {
    const auto* entry = machine.find("groups")->find(group);
    if (entry == nullptr)
        return false;
    for (const auto& member : entry->find("members")->as_array())
        if (member.as_string() == name)
            return true;
    return false;
}

TEST_F(LiveLockdownTest, ApplyAuditRotateAndBreakGlass) {
    const std::string duvire_password = must(generate_duvire_password());
    Outcome locked = lock_down(duvire_password);
    ASSERT_TRUE(locked.completed) << locked.summary();
    EXPECT_EQ(locked.ran.size(), 22u);
    EXPECT_EQ(failing_audit(duvire_password), std::vector<std::string>{});

    auto machine = accounts();
    EXPECT_FALSE(in_group(machine, "admin", "alice"));
    EXPECT_TRUE(in_group(machine, "admin", "_ombaduvire"));
    EXPECT_TRUE(in_group(machine, "omba-delegates", "alice"));
    EXPECT_TRUE(in_group(machine, "_lpadmin", "alice"));
    EXPECT_FALSE(user(machine, "alice")->find("token")->as_bool());
    EXPECT_EQ(user(machine, "_ombaduvire")->find("uid")->as_unsigned(), 499u);
    EXPECT_EQ(machine.find("rights")->find("com.apple.wifi")->as_string(),
              delegated_rule("com.apple.wifi").substr(0, delegated_rule("com.apple.wifi").size() - 1));
    EXPECT_FALSE(machine.find("guest")->as_bool());
    EXPECT_EQ(*io::read_file(m_lockdown_paths.marker, 200), lockdown_marker("alice"));
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), duvire_password);
    struct stat info {};
    ASSERT_EQ(::stat(m_lockdown_paths.duvire_key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Locking down again is refused: the person is no longer an administrator.
    EXPECT_FALSE(build_mac_lockdown_plan(facts(), m_lockdown_paths).ok());

    LiveStepRunner live(make_runner(false));
    const std::string rotated = must(generate_duvire_password());
    Outcome rotation = must(rotate_duvire_password(m_lockdown_paths, live, rotated));
    m_texts.push_back(rotation.summary());
    ASSERT_TRUE(rotation.completed) << rotation.summary();
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), rotated);
    EXPECT_FALSE(fs::exists(m_lockdown_paths.duvire_key_new));
    EXPECT_EQ(failing_audit(rotated), std::vector<std::string>{});
    EXPECT_EQ(failing_audit(duvire_password), std::vector<std::string>{"duvire password works"});

    auto break_glass = must(build_break_glass_plan(facts(), m_lockdown_paths));
    Secrets secrets;
    secrets.your_password = kAlicePassword;
    secrets.duvire_password = rotated;
    Outcome out = execute_plan(break_glass.steps, live, secrets);
    m_texts.push_back(render_plan(break_glass));
    m_texts.push_back(out.summary());
    ASSERT_TRUE(out.completed) << out.summary();

    machine = accounts();
    EXPECT_TRUE(in_group(machine, "admin", "alice"));
    EXPECT_TRUE(user(machine, "alice")->find("token")->as_bool());
    EXPECT_EQ(user(machine, "_ombaduvire"), nullptr);
    EXPECT_EQ(machine.find("groups")->find("omba-delegates"), nullptr);
    EXPECT_EQ(json::to_text(*machine.find("rights")), json::to_text(*m_start.find("rights")));
    EXPECT_EQ(*machine.find("acl"), *m_start.find("acl"));
    EXPECT_FALSE(fs::exists(m_lockdown_paths.duvire_key));
    EXPECT_FALSE(fs::exists(m_lockdown_paths.marker));

    expect_secrets_kept({kAlicePassword, duvire_password, rotated});
}

TEST_F(LiveLockdownTest, FailureInAMiddleStepUndoesEverything) {
    set_faults(R"([{"tool": "security", "args": ["write", "system.preferences.sharing"], "times": 1,
                    "output": "NO (-60005) while writing with alice's \"login\" pw\\"}])");
    const std::string duvire_password = must(generate_duvire_password());
    Outcome outcome = lock_down(duvire_password);
    ASSERT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failed->first, "right.system.preferences.sharing");
    EXPECT_EQ(outcome.failed->second,
              "/usr/bin/security exited exit status: 1: NO (-60005) while writing with <your-password>");
    EXPECT_TRUE(outcome.rollback_errors.empty()) << outcome.summary();
    EXPECT_EQ(outcome.rolled_back.front(), "right.system.preferences.sharing");
    EXPECT_EQ(outcome.rolled_back.back(), "key.write");
    EXPECT_EQ(json::to_text(accounts()), json::to_text(m_start));
    EXPECT_FALSE(fs::exists(m_lockdown_paths.duvire_key));
    EXPECT_FALSE(fs::exists(m_lockdown_paths.marker));
    expect_secrets_kept({kAlicePassword, duvire_password});
}

TEST_F(LiveLockdownTest, ToolKilledBySignalIsNamedAndRolledBack) {
    set_faults(R"([{"tool": "dseditgroup", "args": ["-d", "alice", "-t", "user", "admin"], "action": "signal",
                    "signal": 9}])");
    Outcome outcome = lock_down(must(generate_duvire_password()));
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(*outcome.failed, std::make_pair(std::string("human.demote"),
                                              std::string("/usr/sbin/dseditgroup exited signal: 9 (SIGKILL): ")));
    EXPECT_EQ(json::to_text(accounts()), json::to_text(m_start)); // the Guest account is on again too
}

TEST_F(LiveLockdownTest, LyingToolIsCaughtByTheStepsCheck) {
    set_faults(R"([{"tool": "dseditgroup", "args": ["-d", "alice", "-t", "user", "admin"], "action": "lie"}])");
    Outcome outcome = lock_down(must(generate_duvire_password()));
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->second, "verification failed: /usr/sbin/dseditgroup -o checkmember -m alice admin  # "
                                      "output lacks \"yes\"");
    EXPECT_EQ(json::to_text(accounts()), json::to_text(m_start));
}

TEST_F(LiveLockdownTest, HangingToolEndsAtItsTimeOutAndIsRolledBack) {
    set_faults(R"([{"tool": "security", "args": ["write", "com.apple.wifi"], "action": "hang"}])");
    auto plan = must(build_mac_lockdown_plan(facts(), m_lockdown_paths));
    Secrets secrets;
    secrets.your_password = kAlicePassword;
    secrets.duvire_password = must(generate_duvire_password());
    runner::RunnerOptions options;
    options.tools = runner::ToolPaths::in_folder(m_bin);
    options.timeout = std::chrono::milliseconds(1500);
    LiveStepRunner live(runner::Runner::real(options));
    Outcome outcome = execute_plan(plan.steps, live, secrets);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(*outcome.failed, std::make_pair(std::string("right.com.apple.wifi"),
                                              std::string("/usr/bin/security timed out after 1.5 s and was stopped")));
    EXPECT_EQ(json::to_text(accounts()), json::to_text(m_start));
}

TEST_F(LiveLockdownTest, AFailedReturnOfAdminRightsKeepsTheDuvire) {
    set_faults(R"([{"tool": "dseditgroup", "args": ["-d", "alice", "-t", "user", "admin"], "output": "refused"},
                   {"tool": "dseditgroup", "args": ["-a", "alice", "-t", "user", "admin"], "output": "refused too"}])");
    const std::string duvire_password = must(generate_duvire_password());
    Outcome outcome = lock_down(duvire_password);
    ASSERT_FALSE(outcome.completed);
    EXPECT_NE(outcome.summary().find("ROLLBACK INCOMPLETE (human.demote: /usr/sbin/dseditgroup exited exit status: 1: "
                                     "refused too; duvire.create: not undone"),
              std::string::npos)
        << outcome.summary();
    auto machine = accounts();
    EXPECT_NE(user(machine, "_ombaduvire"), nullptr);
    EXPECT_TRUE(in_group(machine, "admin", "_ombaduvire"));
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), duvire_password);
}

TEST_F(LiveLockdownTest, AnInterruptedRotationNeverLosesTheWorkingPassword) {
    const std::string first = must(generate_duvire_password());
    ASSERT_TRUE(lock_down(first).completed);
    const std::string staged = must(generate_duvire_password());
    interrupt_rotation(first, staged);
    EXPECT_EQ(failing_audit(first), std::vector<std::string>{"duvire password works"});

    const std::string next = must(generate_duvire_password());
    LiveStepRunner live(make_runner(false));
    Outcome outcome = must(rotate_duvire_password(m_lockdown_paths, live, next));
    ASSERT_TRUE(outcome.completed) << outcome.summary();
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), next);
    EXPECT_EQ(failing_audit(next), std::vector<std::string>{});
    expect_break_glass_works();
}

// The password check of a leftover staged key can fail without saying
// anything about the password: the leftover stays until a check proves which
// password the account has.
TEST_F(LiveLockdownTest, AStagedPasswordWhoseCheckCannotRunIsKept) {
    struct Row {
        const char* desc;
        const char* faults;
        std::chrono::milliseconds timeout{0}; // the runner's, 0 for its default
    };
    const Row rows[] = {
        {"the staged password's check exits with an error",
         R"([{"tool": "dscl", "args": ["."], "times": 1, "output": "dscl: the directory node is not reachable"}])"},
        {"the staged password's check is killed",
         R"([{"tool": "dscl", "args": ["."], "times": 1, "action": "signal", "signal": 9}])"},
        {"the staged password's check hangs past its time-out",
         R"([{"tool": "dscl", "args": ["."], "times": 1, "action": "hang"}])", std::chrono::milliseconds(3000)},
        {"neither password's check can run",
         R"([{"tool": "dscl", "args": ["."], "times": 2, "output": "dscl: the directory node is not reachable"}])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        reset_machine();
        const std::string first = must(generate_duvire_password());
        ASSERT_TRUE(lock_down(first).completed);
        const std::string staged = must(generate_duvire_password());
        interrupt_rotation(first, staged);

        set_faults(row.faults);
        runner::RunnerOptions options;
        options.tools = runner::ToolPaths::in_folder(m_bin);
        if (row.timeout.count() > 0)
            options.timeout = row.timeout;
        LiveStepRunner faulty(runner::Runner::real(options));
        Result<Outcome> refused = rotate_duvire_password(m_lockdown_paths, faulty, must(generate_duvire_password()));
        ASSERT_FALSE(refused.ok()) << refused->summary();
        EXPECT_NE(refused.error().message.find(m_lockdown_paths.duvire_key_new.string() +
                                               " is left by an interrupted rotation and is kept: its password could "
                                               "not be checked ("),
                  std::string::npos)
            << refused.error().message;
        EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key_new, 200), staged);
        EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), first);
        EXPECT_EQ(failing_audit(staged), std::vector<std::string>{});

        // Once the tool answers again, the staged password is committed and rotated.
        set_faults("[]");
        LiveStepRunner live(make_runner(false));
        const std::string next = must(generate_duvire_password());
        Outcome rotated = must(rotate_duvire_password(m_lockdown_paths, live, next));
        ASSERT_TRUE(rotated.completed) << rotated.summary();
        EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), next);
        EXPECT_FALSE(fs::exists(m_lockdown_paths.duvire_key_new));
        expect_break_glass_works();
        expect_secrets_kept({first, staged, next});
    }
}

TEST_F(LiveLockdownTest, ALeftoverIsKeptWhenNeitherPasswordWorks) {
    const std::string first = must(generate_duvire_password());
    ASSERT_TRUE(lock_down(first).completed);
    ASSERT_TRUE(io::write_atomic(m_lockdown_paths.duvire_key_new, "a password that never took").ok());
    set_account_password("_ombaduvire", "changed behind our back");
    LiveStepRunner live(make_runner(false));
    Result<Outcome> refused = rotate_duvire_password(m_lockdown_paths, live, must(generate_duvire_password()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, m_lockdown_paths.duvire_key_new.string() +
                                           " is left by an interrupted rotation and is kept: its password is "
                                           "refused, and the one in " +
                                           m_lockdown_paths.duvire_key.string() + " is refused");
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key_new, 200), "a password that never took");
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), first);
}

TEST_F(LiveLockdownTest, ANewPasswordThatTookIsKeptWhenItsCheckAndTheUndoFail) {
    const std::string first = must(generate_duvire_password());
    ASSERT_TRUE(lock_down(first).completed);
    // The reset takes; the check after it cannot run, and neither can the reset back.
    set_faults(R"([{"tool": "dscl", "args": ["."], "times": 1, "output": "dscl: the directory node is not reachable"},
                   {"tool": "sysadminctl", "args": ["-resetPasswordFor"], "skip": 1, "times": 1,
                    "output": "sysadminctl: the directory is busy"}])");
    const std::string second = must(generate_duvire_password());
    LiveStepRunner live(make_runner(false));
    Outcome outcome = must(rotate_duvire_password(m_lockdown_paths, live, second));
    ASSERT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failed->first, "duvire.reset");
    EXPECT_EQ(outcome.rolled_back, std::vector<std::string>{"duvire.reset"});
    EXPECT_EQ(outcome.rollback_errors,
              (std::vector<std::pair<std::string, std::string>>{
                  {"duvire.reset", "/usr/sbin/sysadminctl exited exit status: 1: sysadminctl: the directory is busy"},
                  {"key.stage", std::string(kKeptWayBack)}}));
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key_new, 200), second);
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), first);
    EXPECT_EQ(failing_audit(second), std::vector<std::string>{});

    set_faults("[]");
    const std::string third = must(generate_duvire_password());
    Outcome next = must(rotate_duvire_password(m_lockdown_paths, live, third));
    ASSERT_TRUE(next.completed) << next.summary();
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), third);
    expect_break_glass_works();
    expect_secrets_kept({first, second, third});
}

TEST_F(LiveLockdownTest, RotationWithANewPasswordThatDoesNotTakeIsRolledBack) {
    const std::string first = must(generate_duvire_password());
    ASSERT_TRUE(lock_down(first).completed);
    // The tool reports success but changes nothing: the new password does not authenticate.
    set_faults(R"([{"tool": "sysadminctl", "args": ["-resetPasswordFor"], "action": "lie", "times": 1}])");
    LiveStepRunner live(make_runner(false));
    Outcome outcome = must(rotate_duvire_password(m_lockdown_paths, live, must(generate_duvire_password())));
    ASSERT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failed->first, "duvire.reset");
    // Resetting back with the new password as the authority is refused, so
    // nothing proves the old password works again: the staged one is kept.
    EXPECT_EQ(outcome.rolled_back, std::vector<std::string>{"duvire.reset"});
    EXPECT_TRUE(fs::exists(m_lockdown_paths.duvire_key_new));
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), first);
    EXPECT_EQ(failing_audit(first), std::vector<std::string>{});

    // The next rotation proves duvire.key and replaces the leftover.
    const std::string next = must(generate_duvire_password());
    Outcome again = must(rotate_duvire_password(m_lockdown_paths, live, next));
    ASSERT_TRUE(again.completed) << again.summary();
    EXPECT_EQ(*io::read_file(m_lockdown_paths.duvire_key, 200), next);
    EXPECT_FALSE(fs::exists(m_lockdown_paths.duvire_key_new));
    expect_break_glass_works();
}

TEST_F(LiveLockdownTest, TheCurrentPasswordIsReadTrimmed) {
    const std::string first = must(generate_duvire_password());
    ASSERT_TRUE(lock_down(first).completed);
    ASSERT_TRUE(io::write_atomic(m_lockdown_paths.duvire_key, "  " + first + "\n").ok());
    LiveStepRunner live(make_runner(false));
    const std::string next = must(generate_duvire_password());
    Outcome outcome = must(rotate_duvire_password(m_lockdown_paths, live, next));
    ASSERT_TRUE(outcome.completed) << outcome.summary();
    EXPECT_EQ(failing_audit(next), std::vector<std::string>{});
}

TEST_F(LiveLockdownTest, DuvireThatAlreadyHoldsATokenSkipsTheTokenStep) {
    set_state(initial_machine(false).substr(0, initial_machine(false).size() - 1) + R"(, "token_on_create": true})");
    m_start = accounts();
    Outcome outcome = lock_down(must(generate_duvire_password()));
    ASSERT_TRUE(outcome.completed) << outcome.summary();
    EXPECT_EQ(outcome.skipped, std::vector<std::string>{"duvire.token"});
    EXPECT_EQ(outcome.ran.size(), 20u);
}

TEST_F(LiveLockdownTest, AuditEntryForAPrefixOfAnotherMember) {
    // "al" is not admin, but " al" occurs in the member list because alice is.
    Secrets none;
    LiveStepRunner live(make_runner(false));
    auto entry = audit_lockdown("al")[7];
    EXPECT_FALSE(check_passes(entry.check, none, live));
    EXPECT_FALSE(check_passes(audit_lockdown("alice")[0].check, none, live)); // no duvire password: fails
}

TEST_F(LiveLockdownTest, WithoutThePersonsPasswordNothingIsLeftBehind) {
    auto plan = must(build_mac_lockdown_plan(facts(), m_lockdown_paths));
    Secrets secrets;
    secrets.duvire_password = must(generate_duvire_password());
    LiveStepRunner live(make_runner(false));
    Outcome outcome = execute_plan(plan.steps, live, secrets);
    EXPECT_EQ(outcome.summary(), "failed at duvire.create: missing secret <your-password>; rolled back: duvire.create, "
                                 "key.write; ROLLBACK INCOMPLETE (duvire.create: missing secret <your-password>) "
                                 "\xe2\x80\x94 check the accounts by hand");
    EXPECT_FALSE(fs::exists(m_lockdown_paths.duvire_key));
    EXPECT_EQ(json::to_text(accounts()), json::to_text(m_start));
}

class BreakGlassTest : public LiveLockdownTest {
protected:
    void SetUp() override {
        LiveLockdownTest::SetUp();
        m_duvire_password = must(generate_duvire_password());
        ASSERT_TRUE(lock_down(m_duvire_password).completed);
        m_locked = accounts();
    }

    Outcome break_glass(const std::string& duvire_password) {
        auto plan = must(build_break_glass_plan(facts(), m_lockdown_paths));
        Secrets secrets;
        secrets.your_password = kAlicePassword;
        secrets.duvire_password = duvire_password;
        LiveStepRunner live(make_runner(false));
        return execute_plan(plan.steps, live, secrets);
    }

    std::string m_duvire_password;
    json::Value m_locked;
};

TEST_F(BreakGlassTest, AFailureAfterTheCommitPointLeavesThePersonAnAdministratorWithAToken) {
    set_faults(R"([{"tool": "sysadminctl", "args": ["-deleteUser"], "output": "cannot delete"}])");
    Outcome outcome = break_glass(m_duvire_password);
    std::string rights;
    for (size_t i = kDelegatedRights.size(); i-- > 0;)
        rights += ", right." + std::string(kDelegatedRights[i]);
    EXPECT_EQ(outcome.summary(), "failed at duvire.delete: /usr/sbin/sysadminctl exited exit status: 1: cannot "
                                 "delete; rolled back: duvire.delete, delegates.group, applications.acl" +
                                     rights);
    auto machine = accounts();
    EXPECT_TRUE(in_group(machine, "admin", "alice"));
    EXPECT_TRUE(user(machine, "alice")->find("token")->as_bool());
}

TEST_F(BreakGlassTest, AWrongDuvirePasswordStopsAtTheFirstStepAndChangesNothing) {
    Outcome outcome = break_glass("not the password");
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->first, "duvire.verify");
    EXPECT_EQ(outcome.ran, std::vector<std::string>{});
    EXPECT_EQ(json::to_text(accounts()), json::to_text(m_locked));
}

TEST_F(BreakGlassTest, APersonWhoStillHoldsATokenSkipsTheTokenStep) {
    set_state([&] {
        json::Value machine = accounts();
        machine.as_object().find("users")->as_object().find("alice")->as_object().set("token", json::Value(true));
        return json::to_text(machine);
    }());
    Outcome outcome = break_glass(m_duvire_password);
    ASSERT_TRUE(outcome.completed) << outcome.summary();
    EXPECT_EQ(outcome.skipped, std::vector<std::string>{"human.token_on"});
}

} // namespace
} // namespace omba::lockdown
