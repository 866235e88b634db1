// The log's defences: texts from outside cannot break a line, a flood of
// refusals becomes a count, and the file is rotated past its size.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/result.h"
#include "davidudu/common/log.h"

namespace omba::davidudu {
namespace {

namespace fs = std::filesystem;
using io::testing::TestFolder;

TEST(Log, ControlCharactersAreWrittenOut) {
    struct Row {
        const char* desc;
        std::string text;
        std::string escaped;
    };
    const std::vector<Row> rows = {
        {"plain text stays", "pid 7 uid 501 /Applications/Omba Duvire.app",
         "pid 7 uid 501 /Applications/Omba Duvire.app"},
        {"a line feed cannot start a forged line", "/tmp/x\n2026-01-01T00:00:00Z omba-davidudu: stopped",
         "/tmp/x\\n2026-01-01T00:00:00Z omba-davidudu: stopped"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"other C0 controls, NUL and DEL", std::string("\x1b[2J\0\x7f", 6), "\\x1b[2J\\x00\\x7f"},
        {"C1 controls (NEL)", "a\u0085b\u009bc", "a\\u{85}b\\u{9b}c"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
        {"other text beyond ASCII stays", "caf\u00e9 \u2014 \u00a0\u2027", "caf\u00e9 \u2014 \u00a0\u2027"},
        {"bytes that are not UTF-8 stay", "\xc2\xff\xe2\x80", "\xc2\xff\xe2\x80"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(escape_controls(row.text), row.escaped) << row.desc;
    EXPECT_EQ(log_line("refused: /tmp/x\nforged").substr(20), " omba-davidudu: refused: /tmp/x\\nforged");
}

std::vector<std::string>* g_lines = nullptr;
void collect(std::string_view line) {
    g_lines->emplace_back(line);
}

TEST(RefusalLog, TheFirstOfEachKindInASecondIsLoggedTheRestCounted) {
    std::vector<std::string> lines;
    g_lines = &lines;
    RefusalLog refusals(&collect);
    refusals.refused("refused, x", "refused: one", 1000);
    refusals.refused("refused, x", "refused: two", 1200);
    refusals.refused("peer unknown, refused", "peer unknown, refused: x", 1300);
    refusals.refused("refused, x", "refused: three", 1999);
    refusals.flush(1999);
    EXPECT_EQ(lines, (std::vector<std::string>{"refused: one", "peer unknown, refused: x"}));

    // The second is over: the count comes out, once.
    refusals.flush(2000);
    refusals.flush(2100);
    EXPECT_EQ(lines.back(), "refused, x: 2 more within a second, not logged one by one");
    EXPECT_EQ(lines.size(), 3u);

    // A refusal after a quiet second is logged as it stands; one whose
    // window ended unflushed brings its count out first.
    refusals.refused("refused, x", "refused: four", 5000);
    refusals.refused("refused, x", "refused: five", 5001);
    refusals.refused("refused, x", "refused: six", 6001);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"refused: one", "peer unknown, refused: x",
                                        "refused, x: 2 more within a second, not logged one by one", "refused: four",
                                        "refused, x: 1 more within a second, not logged one by one", "refused: six"}));
    g_lines = nullptr;
}

// The accept loop sleeps until the next count is due, or for good when none
// is held back: the log tells it when.
TEST(RefusalLog, TellsWhenItsNextCountIsDue) {
    std::vector<std::string> lines;
    g_lines = &lines;
    RefusalLog refusals(&collect);
    EXPECT_EQ(refusals.next_due_ms(), std::nullopt) << "nothing refused";
    refusals.refused("refused, x", "refused: one", 1000);
    EXPECT_EQ(refusals.next_due_ms(), std::nullopt) << "the one logged holds nothing back";
    refusals.refused("peer unknown, refused", "peer unknown, refused: a", 1400);
    refusals.refused("peer unknown, refused", "peer unknown, refused: b", 1500);
    EXPECT_EQ(refusals.next_due_ms(), 2400) << "only the kind that held one back";
    refusals.refused("refused, x", "refused: two", 1600);
    EXPECT_EQ(refusals.next_due_ms(), 2000) << "the earlier of two";

    // Each count comes out at the instant told, and then the next is told.
    refusals.flush(1999);
    EXPECT_EQ(lines.size(), 2u);
    refusals.flush(2000);
    EXPECT_EQ(lines.back(), "refused, x: 1 more within a second, not logged one by one");
    EXPECT_EQ(refusals.next_due_ms(), 2400);
    refusals.flush(2400);
    EXPECT_EQ(lines.back(), "peer unknown, refused: 1 more within a second, not logged one by one");
    EXPECT_EQ(refusals.next_due_ms(), std::nullopt) << "all told";
    g_lines = nullptr;
}

// Standard output into `file` for the scope.
class StdoutTo {
public:
    explicit StdoutTo(const fs::path& file) {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
        if (m_saved < 0 || fd < 0)
            std::abort();
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutTo() {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

std::string text_of(const fs::path& file) {
    return must(io::read_file(file, 1 << 20));
}

TEST(LogRotation, PastTheLimitTheFileMovesAsideAndTheLinesGoOnInAFreshOne) {
    TestFolder folder;
    const fs::path file = folder / "davidudu.log";
    {
        StdoutTo out(file);
        log("first");
        EXPECT_FALSE(rotate_log_if_past(file, 1000)) << "not past the limit yet";
        log(std::string(1000, 'x'));
        EXPECT_TRUE(rotate_log_if_past(file, 1000));
        log("after");
    }
    EXPECT_NE(text_of(folder / "davidudu.log.1").find(" omba-davidudu: first\n"), std::string::npos);
    const std::string fresh = text_of(file);
    EXPECT_EQ(fresh.substr(20), " omba-davidudu: after\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the fresh file keeps the old one's mode";

    // A second rotation replaces the older copy.
    {
        StdoutTo out(file);
        log(std::string(1000, 'y'));
        EXPECT_TRUE(rotate_log_if_past(file, 1000));
    }
    EXPECT_NE(text_of(folder / "davidudu.log.1").find("yyyy"), std::string::npos);
    EXPECT_EQ(text_of(folder / "davidudu.log.1").find("xxxx"), std::string::npos);
}

TEST(LogRotation, OnlyTheFileStandardOutputGoesToIsEverMoved) {
    TestFolder folder;
    const fs::path named = folder / "davidudu.log";
    const fs::path other = folder / "elsewhere.log";
    std::FILE* f = std::fopen(named.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(std::string(5000, 'n').c_str(), f);
    std::fclose(f);
    {
        StdoutTo out(other);
        log(std::string(5000, 'o'));
        EXPECT_FALSE(rotate_log_if_past(named, 1000));
    }
    EXPECT_TRUE(fs::exists(named));
    EXPECT_FALSE(fs::exists(folder / "davidudu.log.1"));
    // A link in the file's place is not the file either.
    fs::remove(named);
    fs::create_symlink(other, named);
    {
        StdoutTo out(other);
        EXPECT_FALSE(rotate_log_if_past(named, 1000));
    }
    EXPECT_FALSE(fs::exists(folder / "davidudu.log.1"));
}

} // namespace
} // namespace omba::davidudu
