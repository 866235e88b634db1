// Installation paths under a root, the file writer and the plist texts.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "davidudu/common/files.h"
#include "davidudu/common/log.h"
#include "davidudu/common/paths.h"
#include "davidudu/common/plist.h"

namespace omba::davidudu {
namespace {

namespace fs = std::filesystem;
using io::testing::mode_of;
using io::testing::TestFolder;

TEST(Paths, RealAndDevRoots) {
    const Paths real = Paths::make("/", false);
    EXPECT_EQ(real.state_dir, fs::path("/Library/Application Support/Omba/state"));
    EXPECT_EQ(real.davidudu_exe, fs::path("/Library/Application Support/Omba/omba-davidudu"));
    EXPECT_EQ(real.log_dir, fs::path("/Library/Logs/Omba"));
    EXPECT_EQ(real.duvire_exe, fs::path("/Applications/Omba Duvire.app/Contents/MacOS/omba-app"));
    EXPECT_EQ(real.socket, "/var/run/omba-davidudu.sock");
    EXPECT_EQ(real.daemon_plist, fs::path("/Library/LaunchDaemons/com.omba.davidudu.plist"));
    EXPECT_EQ(real.agent_plist, fs::path("/Library/LaunchAgents/com.omba.duvire.plist"));
    EXPECT_EQ(real.managed_prefs, fs::path("/Library/Managed Preferences"));
    EXPECT_EQ(real.pf_anchor, fs::path("/Library/Application Support/Omba/pf.omba.conf"));
    EXPECT_EQ(real.uninstall_script, fs::path("/Library/Application Support/Omba/uninstall.sh"));
    EXPECT_EQ(real.app_dirs, std::vector<fs::path>{"/Applications"});
    EXPECT_FALSE(real.dev);

    const Paths dev = Paths::make("/tmp/try", true);
    EXPECT_EQ(dev.log_dir, fs::path("/tmp/try/Library/Logs/Omba"));
    EXPECT_EQ(dev.socket, "/tmp/try/var/run/omba-davidudu.sock");
    EXPECT_EQ(dev.daemon_plist, fs::path("/tmp/try/Library/LaunchDaemons/com.omba.davidudu.plist"));
    EXPECT_EQ(dev.state_dir, fs::path("/tmp/try/Library/Application Support/Omba/state"));
    EXPECT_EQ(dev.root, "/tmp/try");
    EXPECT_TRUE(dev.dev);

    // The empty root is not the real system, yet re-roots nothing.
    EXPECT_EQ(Paths::make("", false).state_dir, real.state_dir);
    EXPECT_EQ(Paths::make("//", false).socket, real.socket);
    EXPECT_EQ(reroot("/tmp/try", "//\\x"), fs::path("/tmp/try/x"));
}

TEST(Paths, IsRootDir) {
    const std::pair<const char*, bool> cases[] = {{"/", true},     {"//", true}, {"/.", true}, {"/./", true},
                                                  {"/tmp", false}, {"", false},  {".", false}, {"/tmp/..", false}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(is_root_dir(path), expected) << path;
}

TEST(Paths, EnsureDirsMakesTheStateFolderPrivate) {
    TestFolder folder;
    const Paths paths = Paths::make(folder.path().string(), true);
    ASSERT_TRUE(paths.ensure_dirs().ok());
    EXPECT_EQ(mode_of(paths.state_dir), 0700u);
    EXPECT_TRUE(fs::is_directory(paths.log_dir));
    EXPECT_TRUE(fs::is_directory(fs::path(paths.socket).parent_path()));
    if (::geteuid() == 0) {
        EXPECT_TRUE(check_state_dir_private(paths.state_dir).ok());
    }

    ::chmod(paths.state_dir.c_str(), 0755);
    EXPECT_FALSE(check_state_dir_private(paths.state_dir).ok());
    if (::geteuid() == 0) {
        ::chmod(paths.state_dir.c_str(), 0700);
        ASSERT_EQ(::chown(paths.state_dir.c_str(), 65534, 65534), 0);
        Status refused = check_state_dir_private(paths.state_dir);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, paths.state_dir.string() + ": must be owned by root with mode 0700");
    }
    // A link in place of the folder is refused, not followed.
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    EXPECT_FALSE(check_state_dir_private(folder / "link").ok());
}

TEST(WriteAtomic, WritesPrivatelyAndLeavesNoTemporary) {
    TestFolder folder;
    const fs::path target = folder / "new" / "boot.json";
    ASSERT_TRUE(write_atomic(target, "{}").ok());
    EXPECT_EQ(must(io::read_file(target, 100)), "{}");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(temporary_for(target), folder / "new" / "boot.tmp");
    EXPECT_EQ(temporary_for(folder / "uninstall-accepted"), folder / "uninstall-accepted.tmp");
    EXPECT_FALSE(fs::exists(folder / "new" / "boot.tmp"));

    // A stale temporary, even a link planted where it goes, is replaced and
    // never written through.
    ASSERT_TRUE(io::write_atomic(folder / "victim", "keep").ok());
    fs::create_symlink(folder / "victim", folder / "new" / "boot.tmp");
    ASSERT_TRUE(write_atomic(target, "second").ok());
    EXPECT_EQ(must(io::read_file(target, 100)), "second");
    EXPECT_EQ(must(io::read_file(folder / "victim", 100)), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "new"), fs::directory_iterator()), 1);
}

TEST(WriteAtomic, ErrorsNameTheFile) {
    TestFolder folder;
    ASSERT_TRUE(io::write_atomic(folder / "plain", "x").ok());
    Status failed = write_atomic(folder / "plain" / "gate.json", "{}");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, (folder / "plain").string() + ": Not a directory (os error 20)");
}

TEST(WriteJsonFile, PrettyListOfTexts) {
    TestFolder folder;
    ASSERT_TRUE(write_json_file(folder / "dns-listen.json", {"127.0.0.1:53"}).ok());
    EXPECT_EQ(must(io::read_file(folder / "dns-listen.json", 100)), "[\n  \"127.0.0.1:53\"\n]");
    ASSERT_TRUE(write_json_file(folder / "dns-listen.json", {}).ok());
    EXPECT_EQ(must(io::read_file(folder / "dns-listen.json", 100)), "[]");
}

TEST(Log, LineForm) {
    const std::string line = log_line("stopped");
    ASSERT_EQ(line.size(), 20u + std::string(" omba-davidudu: stopped").size());
    EXPECT_EQ(line.substr(20), " omba-davidudu: stopped");
    // "2026-12-19T06:15:45Z"
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) + line.substr(16, 1) +
                  line.substr(19, 1),
              "--T::Z");
}

TEST(Plist, EscapesAndValues) {
    EXPECT_EQ(xml_escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;\"d'");
    const std::string daemon = daemon_plist("/Apps/R&D <x>/omba-davidudu", "/Logs/a\"b");
    EXPECT_NE(daemon.find("\t\t<string>/Apps/R&amp;D &lt;x&gt;/omba-davidudu</string>\n"), std::string::npos);
    EXPECT_NE(daemon.find("\t<string>/Logs/a\"b/davidudu.log</string>\n\t<key>StandardErrorPath</key>\n"
                          "\t<string>/Logs/a\"b/davidudu.log</string>\n"),
              std::string::npos);
    EXPECT_EQ(daemon.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    EXPECT_EQ(daemon.substr(171, 25), "\t<key>Label</key>\n\t<strin");
    EXPECT_EQ(daemon.substr(daemon.size() - 17), "</dict>\n</plist>\n");
    const std::string agent = agent_plist("/Applications/Omba Duvire.app/Contents/MacOS/omba-app");
    EXPECT_EQ(agent.find("UserName"), std::string::npos);
    EXPECT_NE(agent.find("\t<dict>\n\t\t<key>SuccessfulExit</key>\n\t\t<false/>\n\t</dict>\n"), std::string::npos);
    // Bytes that are not UTF-8 become the replacement character.
    EXPECT_NE(agent_plist("/x\xff/y").find("<string>/x\xef\xbf\xbd/y</string>"), std::string::npos);

    PlistValue::Dict root{{"b", PlistValue{int64_t{-5}}},
                          {"a&", PlistValue{std::string("<v>")}},
                          {"c", PlistValue{PlistValue::Dict{}}},
                          {"d", PlistValue{true}}};
    std::string out;
    write_plist_value(out, PlistValue{root}, 0);
    EXPECT_EQ(out,
              "<dict>\n\t<key>a&amp;</key>\n\t<string>&lt;v&gt;</string>\n\t<key>b</key>\n\t<integer>-5</integer>\n"
              "\t<key>c</key>\n\t<dict>\n\t</dict>\n\t<key>d</key>\n\t<true/>\n</dict>\n");
}

} // namespace
} // namespace omba::davidudu
