// The "lockdown" verb in-process against the fake directory tools, its
// password prompt on pipes and a pseudo-terminal, and the Lockdown file readers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "davidudu/lockdown/command.h"
#include "davidudu/lockdown/execute.h"
#include "davidudu/lockdown/mac_plan.h"
#include "davidudu/lockdown/rotation.h"
#include "platform_fixture.h"

namespace omba::lockdown {
namespace {

namespace fs = std::filesystem;
using platform::testing::PlatformTest;

/// A pipe whose write end has been fed `text` and closed.
struct FedPipe {
    explicit FedPipe(const std::string& text) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end = fds[0];
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fds[1]);
    }
    ~FedPipe() { ::close(read_end); }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;

    /// What is still unread.
    std::string rest() const {
        std::string text;
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(read_end, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    int read_end = -1;
};

// The facts of a Mac that can be locked down: alice is its one administrator.
constexpr std::string_view kAliceFacts = R"({"human": "alice", "human_admin": true, "human_token": true,
    "duvire_uid": 499, "surplus": {"ignored": [1, 2]}})";

class LockdownCommandTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        set_state(R"({"users": {"root": {"uid": 0, "password": "root-pw", "token": false},
                                "alice": {"uid": 501, "password": "alice-pw", "token": true}},
                      "groups": {"admin": {"members": ["root", "alice"]}, "_lpadmin": {"members": []},
                                 "_developer": {"members": []}},
                      "rights": {}, "acl": {"/Applications": []}, "guest": false, "sip": true,
                      "filevault": "FileVault is Off."})");
        m_state_dir = lockdown_state_dir(m_paths.root);
    }

    fs::path write_facts(std::string_view text) {
        fs::path file = m_dir / "facts.json";
        EXPECT_TRUE(io::write_atomic(file, text).ok());
        return file;
    }

    struct Run {
        Status status;
        std::string out;
        std::string err;
    };

    Run run(LockdownArgs args, uid_t euid, const std::string& input = "") {
        args.root = m_paths.root;
        FedPipe stdin_pipe(input);
        std::ostringstream out;
        std::ostringstream err;
        runner::RunnerOptions options;
        options.tools = runner::ToolPaths::in_folder(m_bin);
        options.log = [this](std::string_view line) { m_log.emplace_back(line); };
        options.timeout = std::chrono::seconds(10);
        LockdownIo io(out, err);
        io.input = stdin_pipe.read_end;
        io.runner = options;
        io.os = m_os;
        io.effective_uid = [euid] { return euid; };
        Status status = lockdown_command(args, io);
        return {std::move(status), out.str(), err.str()};
    }

    /// The exact dry-run output for a plan: the rendered plan, then every
    /// recorded line under the summary.
    static std::string dry_run_text(const Plan& plan) {
        DryStepRunner recorder;
        Secrets secrets;
        secrets.your_password = secrets.duvire_password = secrets.new_duvire_password = secrets.recovery_key = "x";
        Outcome outcome = execute_plan(plan.steps, recorder, secrets);
        std::string text = render_plan(plan) + "\n\n# dry run, in order (" + outcome.summary() + "):\n";
        for (const auto& line : recorder.lines())
            text += "  " + line + "\n";
        return text;
    }

    fs::path m_state_dir;
};

TEST_F(LockdownCommandTest, WordsAndRefusals) {
    const std::string facts_file = write_facts(kAliceFacts).string();
    const std::string apply_refusal =
        "lockdown apply changes accounts and runs as root only; try `lockdown apply --dry-run`";
    struct Case {
        std::string name;
        std::optional<std::string> step;
        bool dry_run;
        bool with_facts;
        std::string facts_text; ///< written to the facts file when `with_facts`
        uid_t euid;
        std::string error; ///< empty: succeeds
    };
    const json::Value before = state();
    const std::vector<Case> cases = {
        {"no word is a plan, needs no root", std::nullopt, false, true, std::string(kAliceFacts), 501, ""},
        {"apply as an ordinary user", "apply", false, false, "", 501, apply_refusal},
        {"apply with facts as an ordinary user", "apply", false, true, std::string(kAliceFacts), 501, apply_refusal},
        {"rotate as an ordinary user", "rotate", false, false, "", 501,
         "lockdown rotate changes accounts and runs as root only; try `lockdown rotate --dry-run`"},
        {"apply --dry-run as an ordinary user", "apply", true, true, std::string(kAliceFacts), 501, ""},
        {"rotate with facts, live, as root", "rotate", false, true, std::string(kAliceFacts), 0,
         "--facts is for dry runs only"},
        {"the daemon's step name", "break_glass", true, false, "", 501, "not a lockdown step: break_glass"},
        {"an unknown word", "status", true, true, std::string(kAliceFacts), 501, "not a lockdown step: status"},
        {"a repeated member", std::nullopt, false, true, R"({"human": "alice", "human": "bob"})", 501,
         facts_file + ": duplicate field `human` at line 1 column 26"},
        {"a repeated member further down", "apply", true, true,
         "{\n  \"human_admin\": true,\n  \"human_admin\": false}", 501,
         facts_file + ": duplicate field `human_admin` at line 3 column 15"},
        {"not JSON", std::nullopt, false, true, "{\"human\": ", 501,
         facts_file + ": EOF while parsing a value at line 1 column 10"},
        {"a wrong type", std::nullopt, false, true, R"({"duvire_uid": "499"})", 501,
         facts_file + ": invalid type: string \"499\", expected u32 at line 1 column 20"},
        {"an empty object: nobody to lock down", std::nullopt, false, true, "{}", 501,
         "refused: " + build_mac_lockdown_plan(platform::Facts{}, LockdownPaths::under(m_state_dir)).error().message},
        {"break-glass without a duvire account", "break-glass", true, true, std::string(kAliceFacts), 501,
         "refused: " +
             build_break_glass_plan(must(parse_facts(kAliceFacts)), LockdownPaths::under(m_state_dir)).error().message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_calls();
        if (c.with_facts)
            write_facts(c.facts_text);
        LockdownArgs args;
        args.step = c.step;
        args.dry_run = c.dry_run;
        if (c.with_facts)
            args.facts = facts_file;
        Run result = run(args, c.euid);
        if (c.error.empty()) {
            EXPECT_TRUE(result.status.ok()) << result.status.error().message;
            EXPECT_NE(result.out.find("\n# dry run, in order (done: "), std::string::npos) << result.out;
        } else {
            ASSERT_FALSE(result.status.ok());
            EXPECT_EQ(result.status.error().message, c.error);
            EXPECT_EQ(result.out, "");
        }
        // Nothing on the machine changed, whatever the outcome.
        EXPECT_EQ(json::to_text(state()), json::to_text(before));
        EXPECT_FALSE(fs::exists(m_state_dir / "duvire.key"));
        EXPECT_FALSE(fs::exists(m_state_dir / "lockdown.json"));
    }
}

TEST_F(LockdownCommandTest, DryRunsPrintThePlanAndTheRecordedLines) {
    const fs::path facts_file = write_facts(kAliceFacts);
    const LockdownPaths paths = LockdownPaths::under(m_state_dir);
    const platform::Facts facts = must(parse_facts(kAliceFacts));
    struct Case {
        std::optional<std::string> step;
        bool dry_run;
        Plan plan;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, must(build_mac_lockdown_plan(facts, paths))},
        {"plan", false, must(build_mac_lockdown_plan(facts, paths))},
        {"apply", true, must(build_mac_lockdown_plan(facts, paths))},
        {"rotate", true, build_rotate_plan(paths)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.value_or("(none)"));
        LockdownArgs args;
        args.step = c.step;
        args.dry_run = c.dry_run;
        args.facts = facts_file;
        Run result = run(args, 501);
        ASSERT_TRUE(result.status.ok()) << result.status.error().message;
        EXPECT_EQ(result.out, dry_run_text(c.plan));
    }
    // The fixed part of the frame, spelled out once.
    LockdownArgs rotate;
    rotate.step = "rotate";
    rotate.dry_run = true;
    Run result = run(rotate, 501);
    ASSERT_TRUE(result.status.ok());
    EXPECT_NE(result.out.find("\n\n# dry run, in order (done: key.stage, duvire.reset, key.commit):\n  "),
              std::string::npos)
        << result.out;
}

TEST_F(LockdownCommandTest, ArrayFormReadsLikeTheObjectForm) {
    const platform::Facts object = must(parse_facts(R"({"human": "alice", "human_sid": "", "human_admin": true,
        "human_token": true, "duvire_exists": false, "duvire_admin": false, "duvire_token": false,
        "other_admins": ["bob"], "filevault_on": true, "bitlocker_on": false, "guest_enabled": true,
        "duvire_uid": 498})"));
    EXPECT_EQ(object.other_admins, std::vector<std::string>{"bob"});
    EXPECT_EQ(object.duvire_uid, 498u);
    EXPECT_EQ(must(parse_facts(R"(["alice", "", true, true, false, false, false, ["bob"], true, false, true, 498])")),
              object);
    // A short array leaves the rest at their defaults; an empty one is all defaults.
    platform::Facts short_form = must(parse_facts(R"(["alice", "", true])"));
    EXPECT_EQ(short_form.human, "alice");
    EXPECT_TRUE(short_form.human_admin);
    EXPECT_FALSE(short_form.human_token);
    EXPECT_EQ(must(parse_facts("[]")), platform::Facts{});
    EXPECT_EQ(must(parse_facts("{}")), platform::Facts{});
    Result<platform::Facts> surplus =
        parse_facts(R"(["a", "", true, true, false, false, false, [], true, false, true, 1, 2])");
    ASSERT_FALSE(surplus.ok());

    // Through the verb: the array form gives the same plan as the object form.
    LockdownArgs args;
    args.facts = write_facts(R"(["alice", "", true, true, false, false, false, [], false, false, false, 499])");
    Run from_array = run(args, 501);
    args.facts = write_facts(kAliceFacts);
    Run from_object = run(args, 501);
    ASSERT_TRUE(from_array.status.ok()) << from_array.status.error().message;
    EXPECT_EQ(from_array.out, from_object.out);
}

TEST_F(LockdownCommandTest, FactsAreGatheredForTheNamedPersonWithoutAFile) {
    LockdownArgs args;
    args.user = "alice";
    Run result = run(args, 501);
    ASSERT_TRUE(result.status.ok()) << result.status.error().message;
    platform::Facts gathered = must(platform::gather_facts(make_runner(true), std::string("alice"), std::nullopt));
    EXPECT_EQ(result.out, dry_run_text(must(build_mac_lockdown_plan(gathered, LockdownPaths::under(m_state_dir)))));
}

TEST_F(LockdownCommandTest, LiveApplyWithoutAPasswordChangesNothing) {
    const json::Value before = state();
    for (const std::string input : {"", "\n", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(input));
        clear_calls();
        LockdownArgs args;
        args.step = "apply";
        args.user = "alice";
        Run result = run(args, 0, input);
        ASSERT_FALSE(result.status.ok());
        EXPECT_EQ(result.status.error().message, "no password on stdin");
        EXPECT_EQ(result.err, "Your login password (stdin): ");
        EXPECT_EQ(result.out, "");
        // The facts were gathered (the plan was built), and nothing changed.
        EXPECT_FALSE(calls().empty());
        EXPECT_EQ(json::to_text(state()), json::to_text(before));
    }
    EXPECT_EQ(json::to_text(state()), json::to_text(before));
    EXPECT_FALSE(fs::exists(m_state_dir / "duvire.key"));
    EXPECT_FALSE(fs::exists(m_state_dir / "lockdown.json"));
}

TEST_F(LockdownCommandTest, LiveApplyThenAuditThenBreakGlass) {
    LockdownArgs apply;
    apply.step = "apply";
    apply.user = "alice";
    Run applied = run(apply, 0, "alice-pw\nnot read\n");
    ASSERT_TRUE(applied.status.ok()) << applied.status.error().message << "\n" << applied.out;
    EXPECT_EQ(applied.out.rfind("done: ", 0), 0u) << applied.out;
    EXPECT_TRUE(lockdown_is_on(m_state_dir));
    const std::optional<std::string> duvire = read_duvire_password(m_state_dir);
    ASSERT_TRUE(duvire.has_value());
    EXPECT_EQ(duvire->size(), 48u);
    for (const auto& line : m_log)
        EXPECT_EQ(line.find(*duvire), std::string::npos) << line;

    LockdownArgs audit;
    audit.step = "audit";
    audit.dry_run = true;
    audit.user = "alice";
    Run audited = run(audit, 501);
    EXPECT_TRUE(audited.status.ok()) << audited.out;
    EXPECT_EQ(audited.out.find("FAIL"), std::string::npos) << audited.out;
    EXPECT_EQ(audited.out.rfind("ok   ", 0), 0u) << audited.out;

    // A wrong key file fails the password check, prints every line, then fails.
    ASSERT_TRUE(io::write_atomic(m_state_dir / "duvire.key", " \n\t").ok());
    Run failed = run(audit, 501);
    ASSERT_FALSE(failed.status.ok());
    EXPECT_EQ(failed.status.error().message, "the lockdown audit failed");
    EXPECT_NE(failed.out.find("FAIL duvire password works\n"), std::string::npos) << failed.out;
    EXPECT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'),
              std::count(audited.out.begin(), audited.out.end(), '\n'));
    ASSERT_TRUE(io::write_atomic(m_state_dir / "duvire.key", *duvire + "\n").ok());

    LockdownArgs out;
    out.step = "break-glass";
    out.user = "alice";
    Run back = run(out, 0, "alice-pw\r\n");
    ASSERT_TRUE(back.status.ok()) << back.status.error().message << "\n" << back.out;
    EXPECT_FALSE(lockdown_is_on(m_state_dir));
    EXPECT_FALSE(read_duvire_password(m_state_dir).has_value());
}

TEST(LoginPassword, ReadsOneLineFromAPipe) {
    struct Case {
        std::string input;
        std::optional<std::string> password; ///< none: fails with `error`
        std::string error;
        std::string left; ///< what stays unread
    };
    const std::vector<Case> cases = {
        {"secret\n", "secret", "", ""},
        {"secret\r\nnext line\n", "secret", "", "next line\n"},
        {"  spaced out \t\n", "  spaced out \t", "", ""},
        {"no ending", "no ending", "", ""},
        {"a\rb\n", "a\rb", "", ""},
        {"p\xc3\xa4ss\n", "p\xc3\xa4ss", "", ""},
        {"", std::nullopt, "no password on stdin", ""},
        {"\n", std::nullopt, "no password on stdin", ""},
        {"\r\nsecond\n", std::nullopt, "no password on stdin", "second\n"},
        {"\xff\xfe\n", std::nullopt, "stream did not contain valid UTF-8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        FedPipe pipe(c.input);
        std::ostringstream err;
        Result<std::string> password = read_login_password(pipe.read_end, err);
        EXPECT_EQ(err.str(), "Your login password (stdin): ");
        if (c.password) {
            ASSERT_TRUE(password.ok()) << password.error().message;
            EXPECT_EQ(*password, *c.password);
        } else {
            ASSERT_FALSE(password.ok());
            EXPECT_EQ(password.error().message, c.error);
        }
        EXPECT_EQ(pipe.rest(), c.left);
    }
    std::ostringstream err;
    Result<std::string> closed = read_login_password(-1, err);
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().message, "Bad file descriptor");
}

TEST(LoginPassword, DoesNotEchoOnATerminal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);

    std::ostringstream err;
    Result<std::string> password = Error("not read");
    std::thread reader([&] { password = read_login_password(slave, err); });
    // The person types only once the prompt has turned echo off (at most 5 s).
    bool quiet = false;
    for (int i = 0; i < 500 && !quiet; ++i) {
        termios now{};
        quiet = ::tcgetattr(slave, &now) == 0 && !(now.c_lflag & ECHO);
        if (!quiet)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(quiet) << "echo stayed on";
    const std::string typed = "hunter2\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    reader.join();
    ASSERT_TRUE(password.ok()) << password.error().message;
    EXPECT_EQ(*password, "hunter2");

    // What the terminal showed: at most the line ending, never the password.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        shown.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    ::close(slave);
    ::close(master);
}

class LockdownFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("omba-lockdown-files-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(LockdownFilesTest, ReadersTrimAndTreatBlankAsAbsent) {
    using Reader = std::optional<std::string> (*)(const fs::path&);
    const std::vector<std::pair<std::string, Reader>> readers = {{"duvire.key", &read_duvire_password},
                                                                 {"bitlocker.key", &read_recovery_key}};
    struct Case {
        std::optional<std::string> content; ///< none: no file
        std::optional<std::string> read;
    };
    const std::vector<Case> cases = {
        {"0123abcd", "0123abcd"}, {"  0123 abcd\n", "0123 abcd"}, {"\t\r\n key\xc2\xa0\n", "key"},
        {"", std::nullopt},       {" \n\t ", std::nullopt},       {std::nullopt, std::nullopt},
    };
    for (const auto& [file, reader] : readers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(file + " " + testing::PrintToString(c.content));
            fs::remove(m_dir / file);
            if (c.content) {
                ASSERT_TRUE(io::write_atomic(m_dir / file, *c.content).ok());
            }
            EXPECT_EQ(reader(m_dir), c.read);
        }
        // Only its own file counts.
        EXPECT_EQ(reader(m_dir / "elsewhere"), std::nullopt);
    }
    // A folder where the file should be does not read.
    fs::remove(m_dir / "duvire.key");
    fs::create_directories(m_dir / "duvire.key");
    EXPECT_EQ(read_duvire_password(m_dir), std::nullopt);
}

TEST_F(LockdownFilesTest, LockdownIsOnWithItsMarker) {
    EXPECT_FALSE(lockdown_is_on(m_dir));
    ASSERT_TRUE(io::write_atomic(m_dir / "duvire.key", "k").ok());
    EXPECT_FALSE(lockdown_is_on(m_dir));
    ASSERT_TRUE(io::write_atomic(m_dir / "lockdown.json", "").ok());
    EXPECT_TRUE(lockdown_is_on(m_dir));
    EXPECT_FALSE(lockdown_is_on(m_dir / "missing"));
}

TEST(LockdownStateDir, ReRootsTheSupportFolder) {
    EXPECT_EQ(lockdown_state_dir("/"), fs::path("/Library/Application Support/Omba/state"));
    EXPECT_EQ(lockdown_state_dir("//"), fs::path("/Library/Application Support/Omba/state"));
    EXPECT_EQ(lockdown_state_dir(""), fs::path("/Library/Application Support/Omba/state"));
    EXPECT_EQ(lockdown_state_dir("/tmp/try"), fs::path("/tmp/try/Library/Application Support/Omba/state"));
}

} // namespace
} // namespace omba::lockdown
