// The argument parser, and the verbs as a person meets them: texts on
// standard output and error and the exit code of the real program.

#include <gtest/gtest.h>

#include <fstream>

#include "base/io/tests/test_folder.h"
#include "davidudu/common/paths.h"
#include "davidudu/common/plist.h"
#include "davidudu/daemon/args.h"
#include "davidudu/daemon/tests/child_process.h"

namespace omba::davidudu::daemon {
namespace {

using testing::ChildProcess;
using testing::Finished;
using testing::run_program;

TEST(Args, Parsing) {
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
        Args expected;
    };
    const Case cases[] = {
        {"option takes the next argument whatever it is", {"--root", "--dev", "x"}, {{"x"}, {}, {{"--root", "--dev"}}}},
        {"option last is dropped", {"--dev", "--root"}, {{}, {"--dev"}, {}}},
        {"equals form keeps further equals", {"--text=a=b", "--root="}, {{}, {}, {{"--root", ""}, {"--text", "a=b"}}}},
        {"flag with equals is another flag", {"--dry-run=yes"}, {{}, {"--dry-run=yes"}, {}}},
        {"later value wins", {"--root", "/a", "--root=/b"}, {{}, {}, {{"--root", "/b"}}}},
        {"words", {"-x", "", "daemon", "-"}, {{"-x", "", "daemon", "-"}, {}, {}}},
        {"double dash alone is a flag, repeats kept", {"--", "--dev", "--dev"}, {{}, {"--", "--dev", "--dev"}, {}}},
        {"unknown option name with equals is a flag", {"--colour=red"}, {{}, {"--colour=red"}, {}}},
        {"a development option is a flag outside run", {"--console", "apply"}, {{"apply"}, {"--console"}, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Args::parse(c.arguments), c.expected) << c.desc;
    const Args run = Args::parse({"--console", "apply", "--timings=tick_ms=5", "--tools", "--dev"}, true);
    EXPECT_EQ(run, (Args{{}, {}, {{"--console", "apply"}, {"--timings", "tick_ms=5"}, {"--tools", "--dev"}}}));
    EXPECT_EQ(Args::parse({}).root(), "/");
    EXPECT_EQ(Args::parse({"--root="}).root(), "");
}

TEST(Args, TheRootIsResolved) {
    io::testing::TestFolder folder;
    const std::filesystem::path slash = folder / "slash";
    std::filesystem::create_symlink("/", slash);
    std::filesystem::create_directories(folder / "real");
    std::filesystem::create_symlink(folder / "real", folder / "elsewhere");
    struct Case {
        const char* desc;
        std::string given;
        std::string root;
    };
    const std::vector<Case> cases = {
        {"through \"..\" to the top", "/tmp/..", "/"},
        {"a link to the top", slash.string(), "/"},
        {"a link within it", slash.string() + "/tmp/..", "/"},
        {"a link to another folder", (folder / "elsewhere").string(), (folder / "real").string()},
        {"a folder still to be made", (folder / "new" / ".." / "newer/").string(), (folder / "newer").string()},
        {"the empty root stays empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Args::parse({"--root", c.given}).root(), c.root) << c.desc;
}

TEST(Verbs, TextsAndExitCodes) {
    io::testing::TestFolder folder;
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
    };
    const std::string dev_needs_root =
        "omba-davidudu: --dev needs --root DIR (a dev run never touches the real system)\n";
    const std::vector<Case> cases = {
        {"version", {"version"}, 0, "omba-davidudu 1.0.1\n", ""},
        {"--version is a verb", {"--version", "--root", "/x"}, 0, "omba-davidudu 1.0.1\n", ""},
        {"unknown verb",
         {"frobnicate"},
         1,
         "",
         "omba-davidudu: unknown command frobnicate; see `omba-davidudu help` in docs/DAVIDUDU.md\n"},
        {"print-plist without a word", {"print-plist"}, 1, "", "omba-davidudu: print-plist daemon|agent\n"},
        {"print-plist of another word", {"print-plist", "both"}, 1, "", "omba-davidudu: print-plist daemon|agent\n"},
        {"dev run without a root", {"run", "--dev"}, 1, "", dev_needs_root},
        {"dev run at a doubled slash", {"run", "--dev", "--root", "//"}, 1, "", dev_needs_root},
        {"dev run at slash dot", {"run", "--dev", "--root=/."}, 1, "", dev_needs_root},
        {"dev run at the empty root, which re-roots nothing", {"run", "--dev", "--root="}, 1, "", dev_needs_root},
        {"port past the range",
         {"run", "--dev", "--root", folder.path().string(), "--dns-port", "65536"},
         1,
         "",
         "omba-davidudu: bad --dns-port 65536\n"},
        {"negative port",
         {"run", "--dev", "--root", folder.path().string(), "--dns-port=-1"},
         1,
         "",
         "omba-davidudu: bad --dns-port -1\n"},
        {"lone plus",
         {"run", "--dev", "--root", folder.path().string(), "--dns-port", "+"},
         1,
         "",
         "omba-davidudu: bad --dns-port +\n"},
        {"empty port",
         {"run", "--dev", "--root", folder.path().string(), "--dns-port="},
         1,
         "",
         "omba-davidudu: bad --dns-port \n"},
    };
    for (const Case& c : cases) {
        const Finished r = run_program(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.desc;
        EXPECT_EQ(r.out, c.out) << c.desc;
        EXPECT_EQ(r.err, c.err) << c.desc;
    }
}

// Every verb answers --help and -h with its usage and does nothing else; a
// dev run pointed at a folder shows it by leaving the folder empty.
TEST(Verbs, HelpForEveryVerbPrintsItsUsageAndStartsNothing) {
    io::testing::TestFolder folder;
    const std::string root = folder.path().string();
    struct Case {
        std::vector<std::string> arguments;
        std::string usage_starts;
    };
    const std::vector<Case> cases = {
        {{"--help"}, "usage: omba-davidudu [VERB]"},
        {{"-h"}, "usage: omba-davidudu [VERB]"},
        {{"run", "--dev", "--root", root, "--no-dns", "--no-seat", "--help"}, "usage: omba-davidudu run "},
        {{"run", "-h", "--dev", "--root", root}, "usage: omba-davidudu run "},
        {{"status", "--help", "--root", root}, "usage: omba-davidudu status "},
        {{"selftest", "-h", "--root", root}, "usage: omba-davidudu selftest "},
        {{"install", "--dry-run", "--root", root, "--help"}, "usage: omba-davidudu install "},
        {{"prepare-upgrade", "--dry-run", "--root", root, "-h"}, "usage: omba-davidudu prepare-upgrade "},
        {{"uninstall", "--help", "--ticket", "{}", "--root", root}, "usage: omba-davidudu uninstall "},
        {{"lockdown", "apply", "--dry-run", "--root", root, "--help"}, "usage: omba-davidudu lockdown "},
        {{"print-plist", "daemon", "-h"}, "usage: omba-davidudu print-plist "},
        {{"shield", "--pidfile", (folder / "shield.pid").string(), "--help"}, "usage: omba-davidudu shield "},
        {{"version", "--help"}, "usage: omba-davidudu version"},
    };
    for (const Case& c : cases) {
        const std::string desc = c.arguments[0] + " " + c.arguments.back();
        const Finished r = run_program(c.arguments);
        EXPECT_EQ(r.code, 0) << desc << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.usage_starts, 0), 0u) << desc << "\n" << r.out;
        EXPECT_EQ(r.err, "") << desc;
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << desc;
    }
    // A "--help" that is an option's value is that value.
    const Finished text = run_program({"print-plist", "--text", "--help"});
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.err, "omba-davidudu: print-plist daemon|agent\n");
}

// As an ordinary user, so that a run that went ahead could not become the
// installed daemon.
TEST(Verbs, RunHelpWithoutADevRunPrintsTheUsage) {
    const std::optional<std::vector<std::string>> prefix = testing::as_ordinary_user();
    if (!prefix)
        GTEST_SKIP() << "setpriv is needed to drop root";
    for (const char* help : {"--help", "-h"}) {
        const Finished r = run_program({"run", help}, *prefix);
        EXPECT_EQ(r.code, 0) << help << r.err;
        EXPECT_EQ(r.out.rfind("usage: omba-davidudu run ", 0), 0u) << help << r.out;
    }
}

TEST(Verbs, RunRefusesWhatItDoesNotKnowAndStartsNothing) {
    io::testing::TestFolder folder;
    const std::vector<std::string> dev_run = {"run",      "--dev",    "--root", folder.path().string(),
                                              "--no-dns", "--no-seat"};
    struct Case {
        const char* desc;
        std::string extra;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"a misspelt flag", "--no-sea", "--no-sea"},
        {"another verb's flag", "--dry-run", "--dry-run"},
        {"another verb's option", "--text=hello", "--text"},
        {"a single-dash word", "-dev", "-dev"},
        {"a stray word", "now", "now"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = dev_run;
        arguments.insert(arguments.begin() + 1, c.extra);
        const Finished r = run_program(arguments);
        EXPECT_EQ(r.code, 2) << c.desc;
        EXPECT_EQ(r.out, "") << c.desc;
        EXPECT_EQ(r.err, "omba-davidudu: run does not take `" + c.named + "`; see `omba-davidudu run --help`\n")
            << c.desc;
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << c.desc;
    }
}

// A development option in another verb is a flag: it takes no word away.
TEST(Verbs, DevelopmentOptionsAreReadByRunAlone) {
    const Paths real = Paths::make("/", false);
    for (const char* option : {"--upstream", "--tools", "--console", "--timings"}) {
        const Finished r = run_program({"print-plist", option, "agent"});
        EXPECT_EQ(r.code, 0) << option << r.err;
        EXPECT_EQ(r.out, agent_plist(real.duvire_exe)) << option;
    }
}

// Run as an ordinary user: a root that resolves to "/" is the real system.
TEST(Verbs, ADevRootThatResolvesToTheTopIsRefused) {
    const std::optional<std::vector<std::string>> prefix = testing::as_ordinary_user();
    if (!prefix)
        GTEST_SKIP() << "setpriv is needed to drop root";
    io::testing::TestFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    std::filesystem::create_symlink("/", folder / "slash");
    const std::string refusal = "omba-davidudu: --dev needs --root DIR (a dev run never touches the real system)\n";
    for (const std::string& root : {std::string("/tmp/.."), (folder / "slash").string()}) {
        const Finished r = run_program({"run", "--dev", "--root", root, "--no-dns", "--no-seat"}, *prefix);
        EXPECT_EQ(r.code, 1) << root << r.out;
        EXPECT_EQ(r.err, refusal) << root;
    }
}

TEST(Verbs, RunNeedsRootOutsideADevRun) {
    const std::string refusal = "omba-davidudu: the davidudu runs as root (launchd starts it); for a try-out use `run "
                                "--dev --root /tmp/og`\n";
    const std::optional<std::vector<std::string>> prefix = testing::as_ordinary_user();
    if (!prefix)
        GTEST_SKIP() << "setpriv is needed to drop root";
    const Finished r = run_program({"run", "--root", "/tmp/elsewhere"}, *prefix);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, refusal);
}

TEST(Verbs, LockdownWordsAndRefusals) {
    io::testing::TestFolder folder;
    const std::string root = folder.path().string();
    const std::string facts = (folder.path() / "facts.json").string();
    std::ofstream(facts) << R"({"human": "alice", "human_admin": true, "human_token": true, "duvire_uid": 499})";
    const std::string twice = (folder.path() / "twice.json").string();
    std::ofstream(twice) << R"({"human": "alice", "human": "bob"})";
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
        int code;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"no word is a dry plan", {"lockdown", "--root", root, "--facts", facts}, 0, ""},
        {"apply as a dry run", {"lockdown", "apply", "--dry-run", "--root", root, "--facts", facts}, 0, ""},
        {"facts in a live run",
         {"lockdown", "rotate", "--root", root, "--facts", facts},
         1,
         ::geteuid() == 0 ? "omba-davidudu: --facts is for dry runs only\n"
                          : "omba-davidudu: lockdown rotate changes accounts and runs as root only; try `lockdown "
                            "rotate --dry-run`\n"},
        {"the daemon's step name",
         {"lockdown", "break_glass", "--dry-run", "--root", root},
         1,
         "omba-davidudu: not a lockdown step: break_glass\n"},
        {"a repeated member",
         {"lockdown", "plan", "--root", root, "--facts", twice},
         1,
         "omba-davidudu: " + twice + ": duplicate field `human` at line 1 column 26\n"},
    };
    for (const Case& c : cases) {
        const Finished r = run_program(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.desc;
        EXPECT_EQ(r.err, c.err) << c.desc;
        if (c.code == 0) {
            EXPECT_EQ(r.out.rfind("# Lockdown plan", 0), 0u) << c.desc << "\n" << r.out;
            EXPECT_NE(r.out.find("\n# dry run, in order (done: "), std::string::npos) << c.desc;
        } else {
            EXPECT_EQ(r.out, "") << c.desc;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Library"));
}

TEST(Verbs, LockdownApplyNeedsRoot) {
    const std::optional<std::vector<std::string>> prefix = testing::as_ordinary_user();
    if (!prefix)
        GTEST_SKIP() << "setpriv is needed to drop root";
    const Finished r = run_program({"lockdown", "apply", "--root", "/tmp/elsewhere"}, *prefix);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "omba-davidudu: lockdown apply changes accounts and runs as root only; try `lockdown apply "
                     "--dry-run`\n");
}

TEST(Verbs, PrintPlistIsWhatInstallWritesAndIsWellFormed) {
    const Paths real = Paths::make("/", false);
    const Finished daemon = run_program({"print-plist", "daemon", "--root", "/tmp/ignored"});
    EXPECT_EQ(daemon.code, 0);
    EXPECT_EQ(daemon.out, daemon_plist(real.davidudu_exe, real.log_dir));
    const Finished agent = run_program({"print-plist", "agent"});
    EXPECT_EQ(agent.code, 0);
    EXPECT_EQ(agent.out, agent_plist(real.duvire_exe));

    if (::access("/usr/bin/xmllint", X_OK) != 0)
        GTEST_SKIP() << "xmllint is not installed";
    io::testing::TestFolder folder;
    const std::string awkward = daemon_plist("/Apps/R&D <new> \"x\"/omba-davidudu", "/Logs/a&b");
    for (const std::string& text : {daemon.out, agent.out, awkward}) {
        const std::filesystem::path file = folder / "job.plist";
        std::ofstream(file) << text;
        const std::string command = "/usr/bin/xmllint --noout --nonet '" + file.string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << text;
    }
}

} // namespace
} // namespace omba::davidudu::daemon
