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
    };
    for (const Case& c : cases)
        EXPECT_EQ(Args::parse(c.arguments), c.expected) << c.desc;
    EXPECT_EQ(Args::parse({}).root(), "/");
    EXPECT_EQ(Args::parse({"--root="}).root(), "");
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
