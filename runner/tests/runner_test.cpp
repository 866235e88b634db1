#include "runner/runner.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/io/files.h"

namespace omba::runner {
namespace {

namespace fs = std::filesystem;

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/omba-runner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    /// A shell script standing in for a system tool.
    fs::path script(const std::string& name, const std::string& body) {
        fs::path path = m_dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms(0755));
        return path;
    }

    fs::path m_dir;
};

TEST_F(RunnerTest, DryRunRecordsLogsAndRunsNothing) {
    std::vector<std::string> logged;
    RunnerOptions options;
    options.tools = ToolPaths::in_folder(m_dir); // nothing there: a real run would fail
    options.log = [&](std::string_view line) { logged.emplace_back(line); };
    Runner runner = Runner::dry_run(options);

    auto answer = runner.run("/usr/sbin/networksetup", {"-setdnsservers", "Wi-Fi", "127.0.0.1", "::1"});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(*answer, "");
    const std::string line = "/usr/sbin/networksetup -setdnsservers Wi-Fi 127.0.0.1 ::1";
    EXPECT_EQ(runner.actions(), std::vector<std::string>{line});
    EXPECT_EQ(logged, std::vector<std::string>{"dry-run: " + line});
    EXPECT_TRUE(runner.is_dry_run());
}

TEST_F(RunnerTest, CopiesShareOneLogAndRealRunsRecordToo) {
    script("pfctl", "exit 0");
    RunnerOptions options;
    options.tools = ToolPaths::in_folder(m_dir);
    Runner runner = Runner::real(options);
    Runner copy = runner;
    ASSERT_TRUE(copy.run("/sbin/pfctl", {"-E"}).ok());
    ASSERT_TRUE(runner.spawn("/sbin/pfctl", {"-s", "rules"}).ok()); // a query is not recorded
    EXPECT_EQ(runner.actions(), std::vector<std::string>{"/sbin/pfctl -E"});
}

TEST_F(RunnerTest, FailureKeepsTheFirst400CharactersOfTheTrimmedOutput) {
    std::string noise(1000, 'x');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>('a' + i % 26);
    script("networksetup", "printf '  \\n%s\\n' '" + noise + "' >&2; exit 1");
    RunnerOptions options;
    options.tools = ToolPaths::in_folder(m_dir);
    auto answer = Runner::real(options).run("/usr/sbin/networksetup", {"-listallnetworkservices"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/usr/sbin/networksetup exited exit status: 1: " + noise.substr(0, 400));
}

TEST_F(RunnerTest, CutCountsCharactersNotBytes) {
    std::string wide;
    for (int i = 0; i < 500; ++i)
        wide += "\xc3\xa9"; // é
    EXPECT_EQ(trim_and_cut(" " + wide + " ", 400), wide.substr(0, 800));
    EXPECT_EQ(trim_and_cut("  short\n", 400), "short");
}

TEST_F(RunnerTest, OutputThenErrorWithNothingBetweenAndUntrimmedOnSuccess) {
    auto answer = Runner::real().spawn("/bin/sh", {"-c", "printf ' out '; printf 'err\\n' >&2"});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(*answer, " out err\n");
}

TEST_F(RunnerTest, InvalidUtf8IsReplaced) {
    auto answer = Runner::real().spawn("/bin/sh", {"-c", "printf 'a\\377b'"});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, "a\xef\xbf\xbd"
                       "b");
}

TEST_F(RunnerTest, MissingToolNamesItsPathAndTheSystemError) {
    RunnerOptions options;
    options.tools = ToolPaths::in_folder(m_dir);
    auto answer = Runner::real(options).run("/usr/bin/dscacheutil", {"-flushcache"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/usr/bin/dscacheutil: No such file or directory (os error 2)");
}

TEST_F(RunnerTest, ToolsAreNeverLookedUpOnPath) {
    auto answer = Runner::real().spawn("sh", {"-c", "exit 0"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "sh: not an absolute path");
}

TEST_F(RunnerTest, SignalAndCoreWords) {
    auto killed = Runner::real().spawn("/bin/sh", {"-c", "echo dying; kill -9 $$"});
    ASSERT_FALSE(killed.ok());
    EXPECT_EQ(killed.error().message, "/bin/sh exited signal: 9: dying");

    ExitStatus dumped{ExitStatus::Kind::Signalled, 0, 11, true};
    EXPECT_EQ(status_words(dumped), "signal: 11 (core dumped)");
    EXPECT_EQ(status_words(ExitStatus{ExitStatus::Kind::Exited, 3, 0, false}), "exit status: 3");
}

TEST_F(RunnerTest, HangingToolIsStoppedWithItsWholeGroup) {
    fs::path pid_file = m_dir / "grandchild.pid";
    script("route", "sleep 60 & echo $! > '" + pid_file.string() + "'; echo waiting; sleep 60");
    RunnerOptions options;
    options.tools = ToolPaths::in_folder(m_dir);
    options.timeout = std::chrono::milliseconds(1000);
    auto answer = Runner::real(options).spawn("/sbin/route", {"-n", "get", "default"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/sbin/route timed out after 1 s and was stopped: waiting");

    // The tool's own child went down with it (it was in the tool's process group).
    auto text = io::read_file(pid_file, 64);
    ASSERT_TRUE(text.ok());
    pid_t grandchild = std::stoi(*text);
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string line;
        gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
}

TEST_F(RunnerTest, DefaultTimeoutIsThirtySeconds) {
    EXPECT_EQ(RunnerOptions{}.timeout, std::chrono::seconds(30));
}

TEST_F(RunnerTest, StandardInputReachesTheToolAndAnEarlyExitIsHarmless) {
    Invocation echo;
    echo.program = "/bin/cat";
    echo.input = "-authonly _ombaduvire s3cret\n";
    auto answer = Runner::real().spawn(echo);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, "-authonly _ombaduvire s3cret\n");

    // A tool that never reads a large input must not take the caller down with SIGPIPE.
    Invocation deaf;
    deaf.program = "/bin/true";
    deaf.input = std::string(4 << 20, 'p');
    EXPECT_TRUE(Runner::real().spawn(deaf).ok());
}

TEST_F(RunnerTest, SecretsInToolOutputNeverReachTheError) {
    Invocation call;
    call.program = "/bin/sh";
    call.args = {"-c", "read pw; echo \"bad password: $pw (again: $pw)\" >&2; exit 2"};
    call.input = "hunter2hunter2\n";
    call.redactions = {{"hunter2", "<short>"}, {"hunter2hunter2", "<your-password>"}};
    auto answer = Runner::real().spawn(call);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message,
              "/bin/sh exited exit status: 2: bad password: <your-password> (again: <your-password>)");
}

TEST_F(RunnerTest, ToolMapSwapsSingleToolsAndFolders) {
    ToolPaths system = ToolPaths::system();
    EXPECT_EQ(system.resolve("/usr/sbin/scutil"), fs::path("/usr/sbin/scutil"));
    ToolPaths fakes = ToolPaths::in_folder("/tmp/fakes");
    EXPECT_EQ(fakes.resolve("/usr/sbin/scutil"), fs::path("/tmp/fakes/scutil"));
    fakes.set("/bin/bash", "/usr/bin/bash");
    EXPECT_EQ(fakes.resolve("/bin/bash"), fs::path("/usr/bin/bash"));
}

TEST_F(RunnerTest, ReadableFileHasMode0644AndExactContent) {
    fs::path target = m_dir / "sub" / "policy.plist";
    ASSERT_TRUE(write_readable_file(target, "<plist/>\n").ok());
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(*io::read_file(target, 100), "<plist/>\n");
}

TEST_F(RunnerTest, ReadableFileWriteFailureIsTheAnswer) {
    fs::path blocker = m_dir / "file";
    std::ofstream(blocker) << "x";
    auto status = write_readable_file(blocker / "child.plist", "text");
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(*io::read_file(blocker, 10), "x");
}

} // namespace
} // namespace omba::runner
