#include "base/io/files.h"

#include "base/io/tests/test_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace omba::io {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::TestFolder;

std::string pid() {
    return std::to_string(::getpid());
}

std::string plain_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void plain_write(const fs::path& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

// The umask may only take bits away; the writer must still end at 0600.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(TemporaryPath, ReplacesTheExtensionWithTmpAndPid) {
    struct Case {
        const char* desc;
        fs::path target;
        std::string expected;
    } cases[] = {
        {"settings file", "duvire.json", "duvire.tmp" + pid()},
        {"in a folder", "/state/omba/gate.json", "/state/omba/gate.tmp" + pid()},
        {"no extension", "folder/seat", "folder/seat.tmp" + pid()},
        {"hidden file", ".omba", ".omba.tmp" + pid()},
        {"two extensions", "db/omba-domains.edb.new", "db/omba-domains.edb.tmp" + pid()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(temporary_path(c.target).string(), c.expected) << c.desc;
}

TEST(WriteAtomic, WritesExactContentWithMode0600AndNoTemporaryLeft) {
    struct Case {
        const char* desc;
        std::string content;
        mode_t umask;
    } cases[] = {
        {"empty", "", 022},
        {"pretty JSON", "{\n  \"version\": 3\n}", 022},
        {"binary with NUL", std::string("a\0b\xff\n", 5), 0},
        {"larger than a page", std::string(100'000, 'x'), 077},
    };
    for (const Case& c : cases) {
        TestFolder folder;
        const fs::path target = folder / "duvire.json";
        UmaskScope mask(c.umask);
        ASSERT_TRUE(write_atomic(target, c.content).ok()) << c.desc;
        EXPECT_EQ(plain_read(target), c.content) << c.desc;
        EXPECT_EQ(mode_of(target), 0600u) << c.desc;
        EXPECT_FALSE(fs::exists(temporary_path(target))) << c.desc;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << c.desc;
    }
}

TEST(WriteAtomic, ReplacesAnExistingFileAndItsMode) {
    TestFolder folder;
    const fs::path target = folder / "gate.json";
    plain_write(target, "old content that is longer", 0644);
    ASSERT_TRUE(write_atomic(target, "new").ok());
    EXPECT_EQ(plain_read(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteAtomic, CreatesMissingParentFolders) {
    TestFolder folder;
    const fs::path target = folder / "a" / "b" / "c" / "duvire.json";
    ASSERT_TRUE(write_atomic(target, "{}").ok());
    EXPECT_EQ(plain_read(target), "{}");
}

TEST(WriteAtomic, RemovesAStaleTemporaryOfOurOwn) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    plain_write(temporary_path(target), "left over by a crash", 0666);
    ASSERT_TRUE(write_atomic(target, "fresh").ok());
    EXPECT_EQ(plain_read(target), "fresh");
    EXPECT_FALSE(fs::exists(temporary_path(target)));
}

TEST(WriteAtomic, NeverWritesThroughALinkAtTheTemporaryName) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    const fs::path victim = folder / "victim";
    plain_write(victim, "precious", 0644);
    fs::create_symlink(victim, temporary_path(target));
    ASSERT_TRUE(write_atomic(target, "settings").ok());
    EXPECT_EQ(plain_read(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_EQ(plain_read(target), "settings");
    EXPECT_FALSE(fs::is_symlink(target));
}

TEST(WriteAtomic, ReplacesALinkAtTheTargetInsteadOfFollowingIt) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    const fs::path victim = folder / "victim";
    plain_write(victim, "precious", 0644);
    fs::create_symlink(victim, target);
    ASSERT_TRUE(write_atomic(target, "settings").ok());
    EXPECT_EQ(plain_read(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(plain_read(target), "settings");
}

TEST(WriteAtomic, FailuresAreTheSystemsOwnText) {
    TestFolder folder;
    plain_write(folder / "plain-file", "x");
    fs::create_directory(folder / "a-folder.json");
    struct Case {
        const char* desc;
        fs::path target;
        std::string message;
    } cases[] = {
        {"parent is a file", folder / "plain-file" / "duvire.json",
         "Not a directory"},
        {"target is a folder", folder / "a-folder.json",
         "Is a directory"},
    };
    for (const Case& c : cases) {
        const Status status = write_atomic(c.target, "content");
        ASSERT_FALSE(status.ok()) << c.desc;
        EXPECT_EQ(status.error().message, c.message) << c.desc;
        EXPECT_FALSE(fs::exists(temporary_path(c.target))) << c.desc << ": the temporary file is removed";
    }
}

TEST(CreateFolders, MakesTheChainWithTheGivenMode) {
    TestFolder folder;
    UmaskScope mask(0);
    ASSERT_TRUE(create_folders(folder / "x" / "y" / "z", 0700).ok());
    EXPECT_EQ(mode_of(folder / "x"), 0700u);
    EXPECT_EQ(mode_of(folder / "x" / "y" / "z"), 0700u);
    EXPECT_TRUE(create_folders(folder / "x" / "y" / "z", 0700).ok()) << "an existing chain is fine";
    EXPECT_TRUE(create_folders((folder / "x" / "y").string() + "/", 0700).ok()) << "a trailing slash";
    plain_write(folder / "file", "x");
    const Status status = create_folders(folder / "file" / "sub", 0700);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message,
              "Not a directory");
}

TEST(ReadFile, ReadsWholeFilesUpToTheCap) {
    TestFolder folder;
    plain_write(folder / "ten", "0123456789");
    plain_write(folder / "empty", "");
    struct Case {
        const char* desc;
        std::string name;
        std::size_t cap;
        std::string content;
    } cases[] = {
        {"below the cap", "ten", 100, "0123456789"},
        {"exactly the cap", "ten", 10, "0123456789"},
        {"empty file", "empty", 0, ""},
        {"the largest cap", "ten", SIZE_MAX, "0123456789"},
    };
    for (const Case& c : cases) {
        auto content = read_file(folder / c.name, c.cap);
        ASSERT_TRUE(content.ok()) << c.desc << ": " << content.error().message;
        EXPECT_EQ(*content, c.content) << c.desc;
    }
}

TEST(ReadFile, RefusalsSayWhatAndWhere) {
    TestFolder folder;
    plain_write(folder / "ten", "0123456789");
    fs::create_directory(folder / "dir");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* desc;
        std::string name;
        std::size_t cap;
        IoError kind;
        std::string message;
    } cases[] = {
        {"missing", "missing.json", 100, IoError::NotFound,
         "No such file or directory"},
        {"one byte over the cap", "ten", 9, IoError::TooLarge,
         "it is larger than 9 bytes"},
        {"a folder", "dir", 100, IoError::NotRegular,
         "it is not a regular file"},
        {"a FIFO does not block", "fifo", 100, IoError::NotRegular,
         "it is not a regular file"},
    };
    for (const Case& c : cases) {
        auto content = read_file(folder / c.name, c.cap);
        ASSERT_FALSE(content.ok()) << c.desc;
        EXPECT_EQ(content.error().message, c.message) << c.desc;
        EXPECT_TRUE(content.error().is(c.kind)) << c.desc;
    }
}

TEST(CopyAside, CopiesOnceWithoutTouchingTheOriginal) {
    TestFolder folder;
    const fs::path original = folder / "duvire.json";
    const fs::path aside = folder / "duvire.corrupt";
    const std::string broken = std::string("{\"version\": 3, \0\xff garbage", 24) + std::string(200'000, 'g');
    plain_write(original, broken, 0640);
    struct stat before;
    ASSERT_EQ(::stat(original.c_str(), &before), 0);

    ASSERT_TRUE(copy_aside(original, aside).ok());
    EXPECT_EQ(plain_read(aside), broken);
    EXPECT_EQ(mode_of(aside), 0600u);

    struct stat after;
    ASSERT_EQ(::stat(original.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(plain_read(original), broken);

    // A later copy replaces an older one whole.
    plain_write(original, "short");
    ASSERT_TRUE(copy_aside(original, aside).ok());
    EXPECT_EQ(plain_read(aside), "short");
    EXPECT_FALSE(fs::exists(temporary_path(aside)));
}

TEST(CopyAside, AMissingSourceIsReported) {
    TestFolder folder;
    const Status status = copy_aside(folder / "gone.json", folder / "gone.corrupt");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().is(IoError::NotFound));
    EXPECT_EQ(status.error().message,
              "No such file or directory");
    EXPECT_FALSE(fs::exists(folder / "gone.corrupt"));
}

} // namespace
} // namespace omba::io

namespace omba::io {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// A child that leaves the temporary it would have written for `target` and
// dies before renaming it, as a writer killed mid-save does. Answers its pid,
// which no process holds any more.
pid_t crash_leaving_temporary(const fs::path& target) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream(temporary_path(target)) << "half a record";
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(RemoveStaleTemporaries, RemovesOnlyWhatDeadWritersOfTheTargetLeft) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    const pid_t dead = crash_leaving_temporary(target);
    const pid_t dead_other = crash_leaving_temporary(folder / "gate.json");
    ASSERT_TRUE(fs::exists(folder / ("duvire.tmp" + std::to_string(dead))));
    struct Kept {
        const char* desc;
        std::string name;
    } kept[] = {
        {"a running process's (pid 1)", "duvire.tmp1"},
        {"our own, perhaps mid-write", "duvire.tmp" + std::to_string(::getpid())},
        {"another target's", "gate.tmp" + std::to_string(dead_other)},
        {"no pid", "duvire.tmp"},
        {"not a number", "duvire.tmp12x"},
        {"a leading zero", "duvire.tmp0" + std::to_string(dead)},
        {"the target itself", "duvire.json"},
    };
    for (const Kept& k : kept)
        if (!fs::exists(folder / k.name))
            std::ofstream(folder / k.name) << k.desc;

    EXPECT_EQ(remove_stale_temporaries(target), 1u);
    EXPECT_FALSE(fs::exists(folder / ("duvire.tmp" + std::to_string(dead))));
    for (const Kept& k : kept)
        EXPECT_TRUE(fs::exists(folder / k.name)) << k.desc;
    EXPECT_EQ(remove_stale_temporaries(target), 0u);
}

TEST(RemoveStaleTemporaries, LeavesAFolderWithATemporaryNameAlone) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    const pid_t dead = crash_leaving_temporary(folder / "other.json");
    fs::create_directory(folder / ("duvire.tmp" + std::to_string(dead)));
    EXPECT_EQ(remove_stale_temporaries(target), 0u);
    EXPECT_TRUE(fs::is_directory(folder / ("duvire.tmp" + std::to_string(dead))));
    EXPECT_EQ(remove_stale_temporaries(folder / "missing" / "x.json"), 0u);
}

TEST(WriteAtomic, AFailedFolderSyncAfterTheRenameIsReportedButTheWriteHappened) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    ASSERT_TRUE(write_atomic(target, "old").ok());
    std::vector<std::string> reports;
    testing::fail_next_folder_sync(EIO);
    const Status status = write_atomic(target, "new", [&](const Error& e) { reports.push_back(e.message); });
    EXPECT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(plain_read(target), "new");
    EXPECT_EQ(reports, std::vector<std::string>{"Input/output error"});
    EXPECT_FALSE(fs::exists(temporary_path(target)));
    // Without a listener the write still succeeds.
    testing::fail_next_folder_sync(EIO);
    EXPECT_TRUE(write_atomic(target, "newer").ok());
    EXPECT_EQ(plain_read(target), "newer");
}

} // namespace
} // namespace omba::io
