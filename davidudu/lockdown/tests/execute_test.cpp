#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

#include "base/io/files.h"
#include "davidudu/lockdown/execute.h"

namespace omba::lockdown {
namespace {

namespace fs = std::filesystem;

/// Answers from a script: actions whose rendered text is listed fail with the
/// given text, checks listed as false fail. Records every call.
class ScriptedRunner final : public StepRunner {
public:
    Result<std::string> run(const Command& command, const Secrets&) override {
        calls.push_back("run: " + command.render());
        return std::string();
    }
    Status act(const Action& action, const Secrets&) override {
        std::string line = action.render();
        calls.push_back("act: " + line);
        if (auto it = failing.find(line); it != failing.end())
            return Error(it->second);
        return ok();
    }
    bool verify(const Check& check, const Secrets&) override {
        calls.push_back("verify: " + check.render());
        return !false_checks.contains(check.render());
    }
    bool skip_if(const Check& check, const Secrets&) override {
        calls.push_back("skip if: " + check.render());
        return skip.contains(check.render());
    }

    std::map<std::string, std::string> failing;
    std::set<std::string> false_checks;
    std::set<std::string> skip;
    std::vector<std::string> calls;
};

Action remove(const std::string& name) {
    return Action{Action::Remove{name}};
}

/// Step "sN" doing "(remove do-N)" and undone by "(remove undo-N)".
Step step(int n) {
    return Step("s" + std::to_string(n), "step " + std::to_string(n), {remove("do-" + std::to_string(n))}, {},
                {remove("undo-" + std::to_string(n))});
}

std::vector<Step> steps(int count) {
    std::vector<Step> out;
    for (int n = 1; n <= count; ++n)
        out.push_back(step(n));
    return out;
}

std::vector<std::string> undo_calls(const ScriptedRunner& runner) {
    std::vector<std::string> out;
    for (const auto& call : runner.calls)
        if (call.starts_with("act: (remove undo-"))
            out.push_back("s" + call.substr(std::string("act: (remove undo-").size(), 1));
    return out;
}

TEST(ExecutePlan, EmptyPlanCompletes) {
    ScriptedRunner runner;
    Outcome outcome = execute_plan({}, runner, {});
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.summary(), "done: ");
}

TEST(ExecutePlan, Table) {
    struct Case {
        const char* desc;
        std::vector<Step> plan;
        std::map<std::string, std::string> failing;
        std::vector<std::string> ran, skipped, rolled_back;
        std::string summary;
    };
    auto with_commit = steps(5);
    with_commit[2].commit_point = true;
    auto with_skip = steps(3);
    with_skip[1].skip_if = Check::succeeds(tool_command("/bin/true", {}));
    auto skipped_commit = steps(4);
    skipped_commit[1].skip_if = Check::succeeds(tool_command("/bin/true", {}));
    skipped_commit[1].commit_point = true;
    const Case cases[] = {
        {"all run", steps(3), {}, {"s1", "s2", "s3"}, {}, {}, "done: s1, s2, s3"},
        {"first action of the first step fails",
         steps(3),
         {{"(remove do-1)", "boom"}},
         {},
         {},
         {"s1"},
         "failed at s1: boom; rolled back: s1"},
        {"failing step heads the rollback",
         steps(4),
         {{"(remove do-3)", "no"}},
         {"s1", "s2"},
         {},
         {"s3", "s2", "s1"},
         "failed at s3: no; rolled back: s3, s2, s1"},
        {"commit point at 3, failure at 5",
         with_commit,
         {{"(remove do-5)", "late"}},
         {"s1", "s2", "s3", "s4"},
         {},
         {"s5", "s4"},
         "failed at s5: late; rolled back: s5, s4"},
        {"skipped step is never undone",
         with_skip,
         {{"(remove do-3)", "x"}},
         {"s1"},
         {"s2"},
         {"s3", "s1"},
         "failed at s3: x; rolled back: s3, s1"},
        {"a skipped commit point still commits",
         skipped_commit,
         {{"(remove do-4)", "x"}},
         {"s1", "s3"},
         {"s2"},
         {"s4", "s3"},
         "failed at s4: x; rolled back: s4, s3"},
        {"failing undo does not stop the rollback",
         steps(3),
         {{"(remove do-3)", "broke"}, {"(remove undo-2)", "stuck"}},
         {"s1", "s2"},
         {},
         {"s3", "s2", "s1"},
         "failed at s3: broke; rolled back: s3, s2, s1; ROLLBACK INCOMPLETE (s2: stuck) \xe2\x80\x94 check the "
         "accounts "
         "by hand"},
    };
    for (const auto& c : cases) {
        ScriptedRunner runner;
        runner.failing = c.failing;
        runner.skip = {"/bin/true  # must succeed"};
        Outcome outcome = execute_plan(c.plan, runner, {});
        EXPECT_EQ(outcome.ran, c.ran) << c.desc;
        EXPECT_EQ(outcome.skipped, c.skipped) << c.desc;
        EXPECT_EQ(outcome.rolled_back, c.rolled_back) << c.desc;
        EXPECT_EQ(undo_calls(runner), c.rolled_back) << c.desc; // each rolled-back step's undo ran, in that order
        EXPECT_EQ(outcome.completed, c.failing.empty()) << c.desc;
        EXPECT_EQ(outcome.summary(), c.summary) << c.desc;
    }
}

TEST(ExecutePlan, FailedCheckNamesIt) {
    ScriptedRunner runner;
    auto plan = steps(2);
    plan[1].verify = {Check::output_contains("yes", tool_command("/usr/sbin/dseditgroup", {"-o", "checkmember"}))};
    runner.false_checks = {plan[1].verify[0].render()};
    Outcome outcome = execute_plan(plan, runner, {});
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.failed->second,
              "verification failed: /usr/sbin/dseditgroup -o checkmember  # output contains \"yes\"");
}

TEST(ExecutePlan, AFailedReturnOfRightsKeepsTheWayBackIn) {
    auto plan = steps(4);
    plan[0].undo_role = UndoRole::RemovesWayBack; // the duvire password
    plan[1].undo_role = UndoRole::RemovesWayBack; // the duvire account
    plan[2].undo_role = UndoRole::RestoresAccess; // the person's admin membership
    ScriptedRunner runner;
    runner.failing = {{"(remove do-4)", "failed"}, {"(remove undo-3)", "cannot re-add"}};
    Outcome outcome = execute_plan(plan, runner, {});
    EXPECT_EQ(outcome.rolled_back, (std::vector<std::string>{"s4", "s3"}));
    EXPECT_EQ(undo_calls(runner), (std::vector<std::string>{"s4", "s3"}));
    ASSERT_EQ(outcome.rollback_errors.size(), 3u);
    EXPECT_EQ(outcome.rollback_errors[0], std::make_pair(std::string("s3"), std::string("cannot re-add")));
    EXPECT_EQ(outcome.rollback_errors[1], std::make_pair(std::string("s2"), std::string(kKeptWayBack)));
    EXPECT_EQ(outcome.rollback_errors[2], std::make_pair(std::string("s1"), std::string(kKeptWayBack)));
    EXPECT_NE(outcome.summary().find("ROLLBACK INCOMPLETE (s3: cannot re-add; s2: not undone"), std::string::npos);

    // With the rights given back the way back in goes as planned.
    ScriptedRunner clean;
    clean.failing = {{"(remove do-4)", "failed"}};
    EXPECT_EQ(execute_plan(plan, clean, {}).rolled_back, (std::vector<std::string>{"s4", "s3", "s2", "s1"}));
}

TEST(DryStepRunner, RecordsEveryStepAndRunsNothing) {
    auto plan = steps(2);
    plan[1].skip_if = Check::succeeds(tool_command("/bin/true", {}));
    plan[1].verify = {Check::output_lacks("x", tool_command("/bin/echo", {"y"}))};
    DryStepRunner runner;
    Outcome outcome = execute_plan(plan, runner, {});
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(runner.lines(), (std::vector<std::string>{"(remove do-1)", "skip if: /bin/true  # must succeed",
                                                        "(remove do-2)", "verify: /bin/echo y  # output lacks \"x\""}));
}

class LiveStepRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/omba-lockdown-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static Command sh(const std::string& script) { return tool_command("/bin/sh", {"-c", script}); }

    fs::path m_dir;
    LiveStepRunner m_runner{runner::Runner::real()};
};

TEST_F(LiveStepRunnerTest, ChecksFollowExitCodesAndOutput) {
    struct Case {
        const char* desc;
        Check check;
        bool passes;
    };
    const Case cases[] = {
        {"succeeds", Check::succeeds(sh("exit 0")), true},
        {"fails", Check::succeeds(sh("exit 1")), false},
        {"contains", Check::output_contains("yes", sh("echo yes it is")), true},
        {"does not contain", Check::output_contains("yes", sh("echo no")), false},
        {"contains on stderr", Check::output_contains("ENABLED", sh("echo ENABLED >&2")), true},
        {"contains but failed", Check::output_contains("yes", sh("echo yes; exit 1")), false},
        {"lacks", Check::output_lacks("Error", sh("echo fine")), true},
        {"lacks but present", Check::output_lacks("Error", sh("echo DS Error")), false},
        {"lacks but failed", Check::output_lacks("Error", sh("exit 3")), false},
        {"case matters", Check::output_contains("yes", sh("echo YES")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_passes(c.check, {}, m_runner), c.passes) << c.desc;
}

TEST_F(LiveStepRunnerTest, FailureKeepsThe300FirstCharacters) {
    std::string noise;
    for (int i = 0; i < 1000; ++i)
        noise += static_cast<char>('a' + i % 26);
    auto answer = m_runner.run(sh("printf ' %s ' " + noise + "; exit 2"), {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/bin/sh exited exit status: 2: " + noise.substr(0, 300));
}

TEST_F(LiveStepRunnerTest, SignalNamesTheSignal) {
    auto answer = m_runner.run(sh("kill -9 $$"), {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/bin/sh exited signal: 9 (SIGKILL): ");
}

TEST_F(LiveStepRunnerTest, StandardInputFormsReachTheProgram) {
    Secrets secrets;
    secrets.duvire_password = "pw with spaces";
    // One line of words; a word with a space or a quote is quoted so it stays one
    // word. What comes back has the secret replaced by its placeholder.
    Command words = sh("cat; printf 'pw with spaces' | od -c | head -1");
    words.stdin_input = Stdin::words({Text::plain("-authonly"), Text::plain("it's"), Text::plain("a\\b\"c"),
                                      Text::secret(SecretKind::DuvirePassword)});
    EXPECT_EQ(*m_runner.run(words, secrets), "-authonly \"it's\" \"a\\\\b\\\"c\" \"<duvire-password>\"\n"
                                             "0000000   p   w       w   i   t   h       s   p   a   c   e   s\n");

    Command lines = tool_command("/usr/bin/od", {"-c"});
    lines.stdin_input = Stdin::lines({Text::plain("first"), Text::plain("second")});
    EXPECT_EQ(*m_runner.run(lines, secrets),
              "0000000   f   i   r   s   t  \\n   s   e   c   o   n   d  \\n\n0000015\n");

    std::ofstream(m_dir / "rule.plist") << "<dict/>";
    Command file = tool_command("/bin/cat", {});
    file.stdin_input = Stdin::from_file(m_dir / "rule.plist");
    EXPECT_EQ(*m_runner.run(file, secrets), "<dict/>\n");

    file.stdin_input = Stdin::from_file(m_dir / "missing.plist");
    EXPECT_EQ(m_runner.run(file, secrets).error().message,
              (m_dir / "missing.plist").string() + ": No such file or directory");

    Command missing = tool_command("/bin/cat", {});
    missing.stdin_input = Stdin::lines({Text::secret(SecretKind::YourPassword)});
    EXPECT_EQ(m_runner.run(missing, secrets).error().message, "missing secret <your-password>");
}

TEST_F(LiveStepRunnerTest, SecretsNeverGoOnACommandLineNorIntoErrors) {
    Secrets secrets;
    secrets.your_password = "hunter2";
    Command on_line{"/bin/echo", {Text::secret(SecretKind::YourPassword)}, {}, {}};
    auto refused = m_runner.run(on_line, secrets);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "/bin/echo: refusing <your-password> on the command line");

    Command echo = sh("read pw; echo \"wrong password '$pw'\" >&2; exit 1");
    echo.stdin_input = Stdin::lines({Text::secret(SecretKind::YourPassword)});
    auto failed = m_runner.run(echo, secrets);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "/bin/sh exited exit status: 1: wrong password '<your-password>'");
}

TEST_F(LiveStepRunnerTest, HangingToolEndsAtItsTimeOut) {
    Command hang = sh("echo started; sleep 60");
    hang.timeout = std::chrono::milliseconds(200);
    auto answer = m_runner.run(hang, {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/bin/sh timed out after 0.2 s and was stopped: started");
}

TEST_F(LiveStepRunnerTest, FileActions) {
    Secrets secrets;
    secrets.duvire_password = "0123abcd";
    const fs::path key = m_dir / "state" / "duvire.key";
    ASSERT_TRUE(m_runner.act(Action{Action::WriteSecret{key, SecretKind::DuvirePassword}}, secrets).ok());
    EXPECT_EQ(*io::read_file(key, 100), "0123abcd");
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(m_runner.act(Action{Action::WriteSecret{key, SecretKind::NewDuvirePassword}}, secrets).error().message,
              "missing secret <new-duvire-password>");

    const fs::path out = m_dir / "out.txt";
    // Standard output only: the status lines some tools print on standard error stay out of the file.
    ASSERT_TRUE(
        m_runner.act(Action{Action::Redirect{sh("printf '<dict/>\\n'; echo 'YES (0)' >&2"), out}}, secrets).ok());
    EXPECT_EQ(*io::read_file(out, 100), "<dict/>\n");
    EXPECT_FALSE(m_runner.act(Action{Action::Redirect{sh("exit 1"), m_dir / "never"}}, secrets).ok());
    EXPECT_FALSE(fs::exists(m_dir / "never"));

    EXPECT_TRUE(m_runner.act(Action{Action::Remove{m_dir / "not-there"}}, secrets).ok());
    EXPECT_TRUE(m_runner.act(Action{Action::Remove{out}}, secrets).ok());
    EXPECT_FALSE(fs::exists(out));
    ASSERT_TRUE(m_runner.act(Action{Action::Rename{key, m_dir / "moved"}}, secrets).ok());
    EXPECT_EQ(m_runner.act(Action{Action::Rename{key, m_dir / "moved"}}, secrets).error().message,
              "No such file or directory (os error 2)");
}

} // namespace
} // namespace omba::lockdown
