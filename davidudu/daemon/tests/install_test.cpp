// The installer's verbs: the commands in their order (recorded in a dry run,
// run through fake tools otherwise), the files they write, the refusals, and
// the planned restart that the next start of the daemon takes up.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/plist.h"
#include "davidudu/daemon/install.h"
#include "davidudu/daemon/tests/child_process.h"
#include "davidudu/daemon/tests/wait_until.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using io::testing::mode_of;
using testing::ChildProcess;
using testing::Finished;
using testing::run_program;
using Command = std::vector<std::string>;

constexpr int64_t kNow = 1'700'000'000'000;

std::string quoted(const std::string& argument) {
    return argument.find(' ') == std::string::npos ? argument : "'" + argument + "'";
}

std::string rendered(const Command& command) {
    std::string line;
    for (const std::string& part : command)
        line += (line.empty() ? "" : " ") + quoted(part);
    return line;
}

std::string lines_of(const std::vector<Command>& commands) {
    std::string text;
    for (const Command& command : commands)
        text += rendered(command) + "\n";
    return text;
}

/// What loads the jobs, written out from the installer's table.
std::vector<Command> load_commands(const Paths& p, std::optional<uint32_t> console_uid) {
    const std::string daemon = p.daemon_plist.string();
    const std::string agent = p.agent_plist.string();
    std::vector<Command> commands{
        {"/usr/sbin/chown", "root:wheel", daemon},
        {"/bin/chmod", "644", daemon},
        {"/usr/sbin/chown", "root:wheel", agent},
        {"/bin/chmod", "644", agent},
        {"/usr/sbin/chown", "-R", "root:wheel", p.support_dir.string()},
        {"/bin/chmod", "700", p.state_dir.string()},
        {"/bin/launchctl", "bootout", "system/com.omba.davidudu"},
        {"/bin/launchctl", "bootstrap", "system", daemon},
        {"/bin/launchctl", "enable", "system/com.omba.davidudu"},
        {"/bin/launchctl", "kickstart", "-k", "system/com.omba.davidudu"},
    };
    if (console_uid) {
        const std::string session = "gui/" + std::to_string(*console_uid);
        commands.push_back({"/bin/launchctl", "bootstrap", session, agent});
        commands.push_back({"/bin/launchctl", "kickstart", session + "/com.omba.duvire"});
    }
    return commands;
}

/// The calls as the fake tools saw them: the tool's own name, not its path.
std::vector<Command> by_tool_name(std::vector<Command> commands) {
    for (Command& command : commands)
        command.front() = fs::path(command.front()).filename().string();
    return commands;
}

class InstallerVerbs : public ::testing::Test {
protected:
    InstallerVerbs() {
        fs::create_directories(bin);
        for (const char* tool : {"chown", "chmod", "launchctl", "chflags"})
            fs::create_symlink(fs::path(OMBA_DAEMON_FAKES) / "recording_tool.py", bin / tool);
        io.runner.tools = runner::ToolPaths::in_folder(bin);
        io.runner.log = [this](std::string_view message) { logged.emplace_back(message); };
        io.os = std::make_shared<platform::SystemOs>(folder / "no-console");
        io.effective_uid = [] { return uid_t(1000); };
        io.now_ms = [] { return kNow; };
    }

    /// Someone at the console: the owner of the console device. Root can
    /// hand the file to another uid; anyone else owns it themselves.
    uint32_t seat_someone_at_the_console() {
        const fs::path console = folder / "console";
        std::ofstream(console) << "";
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown(console.c_str(), 501, 20), 0);
        }
        io.os = std::make_shared<platform::SystemOs>(console);
        struct stat info {};
        EXPECT_EQ(::stat(console.c_str(), &info), 0);
        return info.st_uid;
    }

    void set_faults(const std::string& json_text) { std::ofstream(folder / "faults.json") << json_text; }

    std::vector<Command> calls() const {
        std::vector<Command> result;
        std::ifstream log(folder / "calls.log");
        for (std::string line; std::getline(log, line);) {
            Command call;
            const json::Value parts = must(json::parse(line));
            for (const json::Value& part : parts.as_array())
                call.push_back(part.as_string());
            result.push_back(std::move(call));
        }
        return result;
    }

    Args args(std::vector<std::string> words) const {
        words.push_back("--root");
        words.push_back(root);
        return Args::parse(words);
    }

    io::testing::TestFolder folder;
    const fs::path bin = folder / "bin";
    const std::string root = (folder / "root").string();
    const Paths paths = Paths::make(root, true);
    std::ostringstream out;
    std::ostringstream err;
    VerbIo io{out, err};
    std::vector<std::string> logged; // the runner's "dry-run: {}" lines
};

TEST_F(InstallerVerbs, DryRunRecordsTheCommandsInOrderAndWritesTheJobs) {
    struct Case {
        const char* desc;
        bool console_user;
    };
    for (const Case c : {Case{"nobody at the console", false}, Case{"someone at the console", true}}) {
        fs::remove_all(root);
        logged.clear();
        out.str("");
        std::optional<uint32_t> uid;
        if (c.console_user)
            uid = seat_someone_at_the_console();
        ASSERT_TRUE(install(args({"--dry-run"}), io).ok()) << c.desc;

        const std::vector<Command> expected = load_commands(paths, uid);
        EXPECT_EQ(out.str(), lines_of(expected)) << c.desc;
        ASSERT_EQ(logged.size(), expected.size()) << c.desc;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(logged[i], "dry-run: " + rendered(expected[i])) << c.desc;
        EXPECT_TRUE(calls().empty()) << c.desc << ": a dry run runs nothing";

        EXPECT_EQ(must(io::read_file(paths.daemon_plist, 1 << 20)), daemon_plist(paths.davidudu_exe, paths.log_dir));
        EXPECT_EQ(must(io::read_file(paths.agent_plist, 1 << 20)), agent_plist(paths.duvire_exe));
        EXPECT_EQ(mode_of(paths.daemon_plist), 0644u);
        EXPECT_EQ(mode_of(paths.agent_plist), 0644u);
        EXPECT_EQ(mode_of(paths.state_dir), 0700u);
        EXPECT_TRUE(fs::is_directory(paths.log_dir));
        EXPECT_TRUE(fs::is_directory(fs::path(paths.socket).parent_path()));
    }
}

TEST_F(InstallerVerbs, FilesThatExistAreUnlockedBeforeTheyAreReplaced) {
    for (const fs::path& file : {paths.davidudu_exe, paths.daemon_plist, paths.agent_plist}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "old";
    }
    ASSERT_TRUE(install(args({"--dry-run"}), io).ok());
    std::vector<Command> expected{
        {"/usr/bin/chflags", "noschg", paths.davidudu_exe.string()},
        {"/usr/bin/chflags", "noschg", paths.daemon_plist.string()},
        {"/usr/bin/chflags", "noschg", paths.agent_plist.string()},
    };
    for (Command& command : load_commands(paths, std::nullopt))
        expected.push_back(std::move(command));
    EXPECT_EQ(out.str(), lines_of(expected));
    EXPECT_EQ(must(io::read_file(paths.daemon_plist, 1 << 20)), daemon_plist(paths.davidudu_exe, paths.log_dir));
    EXPECT_EQ(must(io::read_file(paths.davidudu_exe, 1 << 20)), "old") << "install copies no executable";
}

TEST_F(InstallerVerbs, ARealRunRunsTheToolsAndPrintsNothing) {
    const uint32_t uid = seat_someone_at_the_console();
    ASSERT_TRUE(install(args({}), io).ok());
    EXPECT_EQ(calls(), by_tool_name(load_commands(Paths::make(root, true), uid)));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(logged.empty());
}

TEST_F(InstallerVerbs, AnEssentialStepThatFailsStopsTheRestAndKeepsWhatWasDone) {
    struct Case {
        const char* desc;
        std::string faults;
        size_t calls_made; // including the failing one
        std::string error;
    };
    const std::vector<Case> cases{
        {"the first chown",
         R"([{"tool": "chown", "args": ["root:wheel"], "code": 1, "output": "chown: wheel: illegal group name"}])", 1,
         "/usr/sbin/chown exited exit status: 1: chown: wheel: illegal group name"},
        {"loading the daemon job",
         R"([{"tool": "launchctl", "args": ["bootstrap", "system"], "code": 5, "output": "Bootstrap failed: 5"}])", 8,
         "/bin/launchctl exited exit status: 5: Bootstrap failed: 5"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root);
        fs::remove(folder / "calls.log");
        set_faults(c.faults);
        Status done = install(args({}), io);
        ASSERT_FALSE(done.ok()) << c.desc;
        EXPECT_EQ(done.error().message, c.error) << c.desc;
        std::vector<Command> expected = by_tool_name(load_commands(paths, std::nullopt));
        expected.resize(c.calls_made);
        EXPECT_EQ(calls(), expected) << c.desc;
        EXPECT_TRUE(fs::exists(paths.daemon_plist)) << c.desc;
        EXPECT_TRUE(fs::exists(paths.agent_plist)) << c.desc;
    }
}

TEST_F(InstallerVerbs, TheStepsThatMayFailDoNotStopTheInstall) {
    const uint32_t uid = seat_someone_at_the_console();
    for (const fs::path& file : {paths.davidudu_exe, paths.daemon_plist}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "old";
    }
    const std::string session = "gui/" + std::to_string(uid);
    set_faults(R"([{"tool": "chflags", "args": []}, {"tool": "launchctl", "args": ["bootout"]},
                   {"tool": "launchctl", "args": ["enable"]}, {"tool": "launchctl", "args": ["kickstart"]},
                   {"tool": "launchctl", "args": ["bootstrap", ")" +
               session + R"("]}])");
    ASSERT_TRUE(install(args({}), io).ok());
    std::vector<Command> expected{{"chflags", "noschg", paths.davidudu_exe.string()},
                                  {"chflags", "noschg", paths.daemon_plist.string()}};
    for (Command& command : by_tool_name(load_commands(paths, uid)))
        expected.push_back(std::move(command));
    EXPECT_EQ(calls(), expected);
}

TEST_F(InstallerVerbs, PrepareUpgradeOpensTheWindowAndUnlocksTheInstalledFiles) {
    for (const fs::path& file : {paths.davidudu_exe, paths.daemon_plist, paths.agent_plist, paths.duvire_exe}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "installed";
    }
    ASSERT_TRUE(prepare_upgrade(args({"--dry-run"}), io).ok());
    EXPECT_EQ(out.str(), lines_of({
                             {"/usr/bin/chflags", "noschg", paths.davidudu_exe.string()},
                             {"/usr/bin/chflags", "noschg", paths.daemon_plist.string()},
                             {"/usr/bin/chflags", "noschg", paths.agent_plist.string()},
                             {"/usr/bin/chflags", "-R", "noschg", paths.duvire_app.string()},
                         }));
    EXPECT_TRUE(calls().empty());
    const PlannedRestart planned = read_planned_restart(paths.state_dir, kNow + kUpgradeWindowMs - 1);
    EXPECT_TRUE(planned.active);
    EXPECT_EQ(planned.until_ms, kNow + 900000);
    EXPECT_FALSE(read_planned_restart(paths.state_dir, kNow + kUpgradeWindowMs).active);
}

TEST_F(InstallerVerbs, PrepareUpgradeFailsWhenTheFilesCannotBeUnlocked) {
    fs::create_directories(paths.davidudu_exe.parent_path());
    std::ofstream(paths.davidudu_exe) << "installed";
    set_faults(R"([{"tool": "chflags", "args": ["noschg"], "code": 1, "output": "Operation not permitted"}])");
    Status done = prepare_upgrade(args({}), io);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, "/usr/bin/chflags exited exit status: 1: Operation not permitted");
    EXPECT_EQ(calls(), (std::vector<Command>{{"chflags", "noschg", paths.davidudu_exe.string()}}));
}

// The program itself.

// The list once on standard output; the runner's log lines on standard error.
TEST(InstallerProgram, DryRunListsEachCommandOnceAndLogsThemApart) {
    io::testing::TestFolder folder;
    const Finished r = run_program({"install", "--dry-run", "--root", folder.path().string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string list = lines_of(load_commands(Paths::make(folder.path().string(), true), std::nullopt));
    EXPECT_EQ(r.out, list);
    const std::regex logged(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ omba-davidudu: dry-run: (.*))");
    std::istringstream log_lines(r.err);
    std::string relisted;
    for (std::string line; std::getline(log_lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, logged)) << line;
        relisted += m[1].str() + "\n";
    }
    EXPECT_EQ(relisted, list);
}

// Run as nobody, so that a refusal that went missing could not write the
// real system either.
TEST(InstallerProgram, RefusedOnTheRealSystemWithoutRootBeforeAnythingIsMade) {
    const std::optional<std::vector<std::string>> as_nobody = testing::as_ordinary_user();
    if (!as_nobody)
        GTEST_SKIP() << "setpriv is needed to drop root";
    const bool there_before = fs::exists("/Library");
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases{
        {"no root given", {}},
        {"a doubled slash", {"--root", "//"}},
        {"slash dot", {"--root=/."}},
        {"the empty root names the installed paths too", {"--root="}},
        {"a root that comes to the top through \"..\"", {"--root", "/tmp/.."}},
    };
    for (const Case& c : cases) {
        for (const std::string verb : {"install", "prepare-upgrade"}) {
            std::vector<std::string> arguments{verb};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            const Finished r = run_program(arguments, *as_nobody);
            EXPECT_EQ(r.code, 1) << c.desc << ": " << verb;
            EXPECT_EQ(r.out, "") << c.desc << ": " << verb;
            EXPECT_EQ(r.err, "omba-davidudu: " + verb + " needs root (the installer runs it)\n") << c.desc;
        }
    }
    EXPECT_EQ(fs::exists("/Library"), there_before);
}

TEST(InstallerProgram, TheNextStartTakesUpThePlannedRestartAndDeletesIt) {
    io::testing::TestFolder folder;
    const std::string root = folder.path().string();
    const Paths paths = Paths::make(root, true);
    const Finished upgrade = run_program({"prepare-upgrade", "--dry-run", "--root", root});
    ASSERT_EQ(upgrade.code, 0) << upgrade.err;
    EXPECT_EQ(upgrade.out, "\n") << "nothing installed, nothing to unlock";
    ASSERT_TRUE(fs::exists(paths.state_file("planned-restart.json")));

    ChildProcess run({"run", "--dev", "--root", root, "--no-dns", "--no-seat"});
    ASSERT_TRUE(run.wait_for_output("omba-davidudu: a planned restart (the installer announced it)\n"))
        << run.out() << run.err();
    // The file goes right after the line is logged.
    testing::wait_until([&] { return !fs::exists(paths.state_file("planned-restart.json")); }, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(paths.state_file("planned-restart.json")));
    const BootFile record =
        must(json::read_text<BootFile>(must(io::read_file(paths.state_file("boot.json"), 1 << 16))));
    ASSERT_TRUE(record.planned_restart_until_ms);
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0) << run.out() << run.err();
}

} // namespace
} // namespace omba::davidudu::daemon
