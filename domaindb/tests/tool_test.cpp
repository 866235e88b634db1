// The command-line tool as an operator runs it: a real process, its exit
// status, what it prints and what it leaves on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "domaindb/database_builder.h"
#include "domaindb/device_db.h"

extern char** environ;

namespace omba::domaindb {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / fmt::format("omba-domaindb-tool-{}", ::getpid());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string path(std::string_view name) const { return (m_folder / name).string(); }
    void write(std::string_view name, std::string_view text) const {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
    }
    std::string read(std::string_view name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs the tool with exactly these arguments (no shell between), its
    // output going to files; a run that does not end within 30 s is killed.
    ToolRun run(std::vector<std::string> arguments) const {
        std::vector<char*> argv;
        std::string program = OMBA_DOMAINDB_TOOL;
        argv.push_back(program.data());
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        ToolRun result;
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return result;
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = read("stdout.txt");
        result.err = read("stderr.txt");
        return result;
    }

    fs::path m_folder;
};

std::string hex_of(const std::array<uint8_t, 32>& bytes) {
    std::string out;
    for (uint8_t byte : bytes)
        out += fmt::format("{:02x}", byte);
    return out;
}

TEST_F(Tool, BuildsADatabaseTheReaderOpens) {
    write("list.txt", "example.test\tnews\nwww.casino.test\tgambling\nexample.test/videos\tvideo\n");
    ToolRun built = run({"build", "--tier", "mine", "--built-at", "2024-06-01", path("list.txt"), path("out.odb")});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out, fmt::format("wrote {} (hosts: 2, path rows: 1, bytes: {}, unsigned)\n", path("out.odb"),
                                     fs::file_size(path("out.odb"))));
    // A database built by root must be readable by the person's program.
    struct stat info {};
    ASSERT_EQ(::stat(path("out.odb").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    auto db = DeviceDb::open(path("out.odb"), std::nullopt);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->tier(), "mine");
    EXPECT_EQ(db->built_at(), "2024-06-01");
    EXPECT_EQ(db->len(), 2u);
    EXPECT_EQ(db->lookup_host("a.casino.test")->categories.names(), "gambling");
    EXPECT_EQ(db->lookup_url("example.test/videos/x")->categories.names(), "video,news");
}

TEST_F(Tool, BuiltAtDefaultsToTheCurrentTimeInUtc) {
    write("list.txt", "example.test\tnews\n");
    auto before = std::chrono::system_clock::now();
    ToolRun built = run({"build", path("list.txt"), path("out.odb")});
    auto after = std::chrono::system_clock::now();
    ASSERT_EQ(built.status, 0) << built.err;
    auto db = DeviceDb::open(path("out.odb"), std::nullopt);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->tier(), "custom");
    const std::string& stamp = db->built_at();
    ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;
    std::tm parts{};
    ASSERT_NE(::strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts), nullptr);
    auto written = std::chrono::system_clock::from_time_t(::timegm(&parts));
    EXPECT_LE(std::chrono::floor<std::chrono::seconds>(before), written) << stamp;
    EXPECT_LE(written, after) << stamp;
}

TEST_F(Tool, TakesTheEntriesTheSiteListsTake) {
    write("list.txt", "# URL entries, wildcard entries and plain hosts\n"
                      "*.casino.test\tgambling\n"
                      "*.*.bets.test\tgambling\n"
                      "https://user@News.Example.TEST:8443/?ref=1\tnews\n"
                      "http://shop.test/Cart/Items/?x=1#top\tshopping\n"
                      "example.test/\tsocial\n"
                      "   \n");
    ToolRun built = run({"build", "--built-at", "x", path("list.txt"), path("out.odb")});
    ASSERT_EQ(built.status, 0) << built.err;
    ToolRun looked = run({"lookup", path("out.odb"), "a.casino.test", "bets.test", "news.example.test", "shop.test",
                          "https://shop.test/cart/items/1", "www.example.test", "other.test", "exa mple.test"});
    EXPECT_EQ(looked.status, 1) << looked.err;
    EXPECT_EQ(looked.out, "a.casino.test\tcasino.test\tgambling\n"
                          "bets.test\tbets.test\tgambling\n"
                          "news.example.test\tnews.example.test\tnews\n"
                          "shop.test\tno entry\n"
                          "https://shop.test/cart/items/1\tshop.test/cart/items\tshopping\n"
                          "www.example.test\texample.test\tsocial\n"
                          "other.test\tno entry\n"
                          "exa mple.test\tnot a host or URL\n");
}

TEST_F(Tool, InfoShowsTheHeaderTheCountsAndTheSignatureState) {
    write("list.txt", "example.test\tnews\nexample.test/videos\tvideo\ncasino.test\tgambling\n");
    SigningSeed seed{};
    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = static_cast<uint8_t>(0xA0 + i);
    write("seed.hex", hex_of(seed) + "\n");
    ASSERT_EQ(run({"build", "--built-at", "2024-06-01", path("list.txt"), path("plain.odb")}).status, 0);
    ToolRun signed_build = run({"build", "--built-at", "2024-06-01", "--tier", "Tier\x1b[2J", "--signing-seed",
                                path("seed.hex"), path("list.txt"), path("signed.odb")});
    ASSERT_EQ(signed_build.status, 0) << signed_build.err;
    auto db = DeviceDb::open(path("signed.odb"), public_key_of(seed));
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_TRUE(db->is_signed());

    const std::string other_key(64, 'a');
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
        int status;
        std::string tier;
        std::string signature;
    };
    const Case cases[] = {
        {"unsigned", {"info", path("plain.odb")}, 0, "custom", "signature: none\n"},
        {"signed, no key",
         {"info", path("signed.odb")},
         0,
         "Tier\\x1b[2J",
         "signature: present, not verified (no key to check it with)\n"},
        {"signed, its key",
         {"info", "--public-key", hex_of(public_key_of(seed)), path("signed.odb")},
         0,
         "Tier\\x1b[2J",
         "signature: verified\n"},
        {"signed, another key",
         {"info", "--public-key", other_key, path("signed.odb")},
         1,
         "Tier\\x1b[2J",
         "signature: present, does not match the key\n"},
    };
    for (const Case& c : cases) {
        ToolRun shown = run(c.arguments);
        EXPECT_EQ(shown.status, c.status) << c.desc << ": " << shown.err;
        const std::string& file = c.arguments.back();
        EXPECT_EQ(shown.out, fmt::format("file: {}\n"
                                         "format: 1\n"
                                         "built_at: 2024-06-01\n"
                                         "tier: {}\n"
                                         "hosts: 2 (the header says 2)\n"
                                         "path rows: 1 (the header says 1)\n"
                                         "categories: the built-in list of 22\n"
                                         "sources: none\n"
                                         "{}",
                                         file, c.tier, c.signature))
            << c.desc;
        if (c.status != 0) {
            EXPECT_EQ(shown.err, fmt::format("omba-domaindb: {}: signature: does not match the pinned key\n", file))
                << c.desc;
        }
    }
}

TEST_F(Tool, LookupAnswersHostsAndUrlsWithTheirCategories) {
    DatabaseBuilder builder;
    ASSERT_TRUE(builder.add_host("example.test", 0x100000).ok());
    ASSERT_TRUE(builder.add_host("mail.example.test", 0).ok());
    ASSERT_TRUE(builder.add_path_row("example.test", "videos", 0x8000).ok());
    std::vector<uint8_t> bytes = must(builder.build());
    write("db.odb", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ToolRun looked = run({"lookup", path("db.odb"), "WWW.Example.TEST.", "a.mail.example.test",
                          "https://a.example.test/videos/1?x", "example.testing", "bad\x07host"});
    EXPECT_EQ(looked.status, 1) << looked.err;
    EXPECT_EQ(looked.out, "WWW.Example.TEST.\texample.test\tnews\n"
                          "a.mail.example.test\tmail.example.test\tno categories\n"
                          "https://a.example.test/videos/1?x\texample.test/videos\tvideo,news\n"
                          "example.testing\tno entry\n"
                          "bad\\x07host\tnot a host or URL\n");
    ToolRun all_hosts = run({"lookup", path("db.odb"), "example.test"});
    EXPECT_EQ(all_hosts.status, 0) << all_hosts.err;
}

TEST_F(Tool, PrintsUsageOnHelp) {
    for (const char* flag : {"--help", "-h", "help"}) {
        ToolRun help = run({flag});
        EXPECT_EQ(help.status, 0) << flag;
        EXPECT_TRUE(help.out.starts_with("usage: omba-domaindb build LIST OUT")) << flag << ": " << help.out;
        EXPECT_NE(help.out.find("categories: adult, mixed_adult,"), std::string::npos) << flag;
        EXPECT_EQ(help.err, "") << flag;
    }
    ToolRun nothing = run({});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_TRUE(nothing.err.starts_with("omba-domaindb: no verb given\nusage: omba-domaindb")) << nothing.err;
}

TEST_F(Tool, ReportsFailuresAndWritesNothing) {
    write("bad.txt", "ok.test\tnews\nexample.test\tNews\n");
    write("tab.txt", "ok.test\tnews\n\nexample.test\t\n");
    write("control.txt", "ok.test\tnews\nexa\x1b[31mmple.test\tnews\n");
    write("c1.txt", "a\xc2\x9b"
                    "31m.test\tnews\n");
    write("not-utf8.txt", "\xff\xfe.test\tnews\n");
    write("widening.txt", "example.test/a://other.test\tvideo\n");
    write("empty.txt", "# nothing yet\n\n");
    write("good.txt", "ok.test\tnews\n");
    write("short.hex", "abcd\n");
    const std::string out = path("x.odb");
    const std::string mistyped = path("no-such-folder/deeper/x.odb");
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"a bad line",
         {"build", path("bad.txt"), out},
         1,
         fmt::format("omba-domaindb: {}: line 2: unknown category `News`\n", path("bad.txt"))},
        {"a host and a tab",
         {"build", path("tab.txt"), out},
         1,
         fmt::format("omba-domaindb: {}: line 3: no categories\n", path("tab.txt"))},
        {"control bytes from the list",
         {"build", path("control.txt"), out},
         1,
         fmt::format("omba-domaindb: {}: line 2: not a host: `exa\\x1b[31mmple.test`\n", path("control.txt"))},
        {"a C1 control from the list",
         {"build", path("c1.txt"), out},
         1,
         fmt::format("omba-domaindb: {}: line 1: not a host: `a\\u{{9b}}31m.test`\n", path("c1.txt"))},
        {"bytes that are not UTF-8",
         {"build", path("not-utf8.txt"), out},
         1,
         fmt::format("omba-domaindb: {}: line 1: not a host: `\\xff\\xfe.test`\n", path("not-utf8.txt"))},
        {"a path the split does not keep",
         {"build", path("widening.txt"), out},
         1,
         fmt::format("omba-domaindb: {}: line 1: not a URL path of example.test: `a://other.test`\n",
                     path("widening.txt"))},
        {"an empty list",
         {"build", path("empty.txt"), out},
         1,
         fmt::format("omba-domaindb: {} holds no entries (--allow-empty builds an empty database)\n",
                     path("empty.txt"))},
        {"a tier that is not UTF-8",
         {"build", "--tier", "caf\xe9", path("good.txt"), out},
         2,
         "omba-domaindb: --tier is not UTF-8\n"},
        {"a build time that is not UTF-8",
         {"build", "--built-at", "\xff\xfe", path("good.txt"), out},
         2,
         "omba-domaindb: --built-at is not UTF-8\n"},
        {"a mistyped output folder",
         {"build", path("good.txt"), mistyped},
         1,
         fmt::format("omba-domaindb: cannot write {}: no folder {}\n", mistyped, path("no-such-folder/deeper"))},
        {"a short seed",
         {"build", "--signing-seed", path("short.hex"), path("good.txt"), out},
         1,
         "omba-domaindb: the signing seed must be 64 hex digits\n"},
        {"a missing list",
         {"build", path("none.txt"), out},
         1,
         fmt::format("omba-domaindb: cannot read {}: ", path("none.txt"))},
        {"no output", {"build", path("good.txt")}, 2, "omba-domaindb: build takes a list and an output path\n"},
        {"an unknown option", {"build", "--fast", "a", "b"}, 2, "omba-domaindb: unknown option --fast\n"},
        {"an unknown verb", {"make", "a", "b"}, 2, "omba-domaindb: unknown verb `make` (try --help)\n"},
        {"info of a missing file",
         {"info", path("none.odb")},
         1,
         fmt::format("omba-domaindb: {}: No such file or directory\n", path("none.odb"))},
        {"info of a list",
         {"info", path("good.txt")},
         1,
         fmt::format("omba-domaindb: {}: not a usable device file: wrong magic\n", path("good.txt"))},
        {"lookup without a query",
         {"lookup", path("none.odb")},
         2,
         "omba-domaindb: lookup takes a database file and at least one host or URL\n"},
        {"a bad public key",
         {"info", "--public-key", "abc", path("none.odb")},
         2,
         "omba-domaindb: --public-key must be 64 hex digits\n"},
    };
    for (const Case& c : cases) {
        ToolRun failed = run(c.arguments);
        EXPECT_EQ(failed.status, c.status) << c.desc << ": " << failed.err;
        EXPECT_TRUE(failed.err.starts_with(c.error)) << c.desc << ": " << failed.err;
        EXPECT_FALSE(fs::exists(out)) << c.desc;
        EXPECT_FALSE(fs::exists(path("no-such-folder"))) << c.desc;
    }

    // Asked for, an empty list gives an empty database.
    ToolRun empty = run({"build", "--allow-empty", path("empty.txt"), out});
    ASSERT_EQ(empty.status, 0) << empty.err;
    auto db = DeviceDb::open(out, std::nullopt);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->len(), 0u);
}

} // namespace
} // namespace omba::domaindb
