// The command-line tool as a person runs it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "domaindb/database_builder.h"
#include "domaindb/device_db.h"

namespace omba::domaindb {
namespace {

namespace fs = std::filesystem;

class BuildTool : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / fmt::format("omba-domaindb-tool-{}", ::getpid());
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string path(const char* name) const { return (m_folder / name).string(); }
    void write(const char* name, std::string_view text) const {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
    }
    int run(const std::string& arguments) const {
        std::string command =
            fmt::format("{} {} >{} 2>{}", OMBA_DOMAINDB_BUILD_TOOL, arguments, path("out.txt"), path("err.txt"));
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read(const char* name) const {
        std::ifstream in(path(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_folder;
};

TEST_F(BuildTool, WritesADatabaseTheReaderOpens) {
    write("list.txt", "example.test\tnews\nwww.casino.test\tgambling\nexample.test/videos\tvideo\n");
    ASSERT_EQ(run(fmt::format("--tier mine --built-at 2024-06-01 {} {}", path("list.txt"), path("out.odb"))), 0)
        << read("err.txt");
    EXPECT_EQ(read("out.txt"), fmt::format("wrote {} (hosts: 2, path rows: 1, bytes: {}, unsigned)\n", path("out.odb"),
                                           fs::file_size(path("out.odb"))));
    struct stat info {};
    ASSERT_EQ(::stat(path("out.odb").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto db = DeviceDb::open(path("out.odb"), std::nullopt);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->tier(), "mine");
    EXPECT_EQ(db->built_at(), "2024-06-01");
    EXPECT_EQ(db->len(), 2u);
    EXPECT_EQ(db->lookup_host("a.casino.test")->categories.names(), "gambling");
    EXPECT_EQ(db->lookup_url("example.test/videos/x")->categories.names(), "video,news");
}

TEST_F(BuildTool, SignsWithASeedFile) {
    write("list.txt", "example.test\tnews\n");
    SigningSeed seed{};
    std::string hex;
    for (size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<uint8_t>(0xA0 + i);
        hex += fmt::format("{:02x}", seed[i]);
    }
    write("seed.hex", hex + "\n");
    ASSERT_EQ(run(fmt::format("--signing-seed {} {} {}", path("seed.hex"), path("list.txt"), path("out.odb"))), 0)
        << read("err.txt");
    auto db = DeviceDb::open(path("out.odb"), public_key_of(seed));
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_TRUE(db->is_signed());
}

TEST_F(BuildTool, ReportsFailures) {
    write("bad.txt", "ok.test\tnews\nexample.test\tNews\n");
    write("short.hex", "abcd\n");
    struct Case {
        const char* desc;
        std::string arguments;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"a bad line", fmt::format("{} {}", path("bad.txt"), path("x.odb")), 1,
         fmt::format("omba-domaindb-build: {}: line 2: unknown category `News`\n", path("bad.txt"))},
        {"a short seed", fmt::format("--signing-seed {} {} {}", path("short.hex"), path("bad.txt"), path("x.odb")), 1,
         "omba-domaindb-build: the signing seed must be 64 hex digits\n"},
        {"a missing list", fmt::format("{} {}", path("none.txt"), path("x.odb")), 1,
         fmt::format("omba-domaindb-build: cannot read {}: ", path("none.txt"))},
        {"no output", path("bad.txt"), 2, "omba-domaindb-build: expected a list and an output path\n"},
        {"an unknown option", "--fast a b", 2, "omba-domaindb-build: unknown option --fast\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.arguments), c.status) << c.desc;
        EXPECT_TRUE(read("err.txt").starts_with(c.error)) << c.desc << ": " << read("err.txt");
        EXPECT_FALSE(fs::exists(path("x.odb"))) << c.desc;
    }
}

} // namespace
} // namespace omba::domaindb
