// The atomic writer under pressure: concurrent writers in one process, a
// reader in another process, and a writer killed in the middle.
#include "base/io/files.h"

#include "base/io/tests/test_folder.h"
#include "base/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace omba::io {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::TestFolder;

// Every version of the file names itself and has a length of its own, so a
// torn or mixed file never passes for a whole one. The Python checker below
// builds the same texts.
std::string version(std::uint64_t n, std::size_t base_size) {
    const std::size_t body = base_size + (n * 7919) % (base_size + 1);
    return "version " + std::to_string(n) + "\n" + std::string(body, static_cast<char>('a' + n % 26)) + "\nend " +
           std::to_string(n) + "\n";
}

bool is_whole_version(const std::string& text, std::size_t base_size) {
    if (text.rfind("version ", 0) != 0)
        return false;
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string::npos)
        return false;
    std::uint64_t n = 0;
    try {
        n = std::stoull(text.substr(8, line_end - 8));
    } catch (...) {
        return false;
    }
    return text == version(n, base_size);
}

constexpr const char* python_reader = R"(import sys
path, base_size, wanted, max_reads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def version(n):
    body = base_size + (n * 7919) % (base_size + 1)
    return ("version %d\n" % n + chr(ord("a") + n % 26) * body + "\nend %d\n" % n).encode()
seen = set()
reads = 0
while len(seen) < wanted and reads < max_reads:
    with open(path, "rb") as f:
        data = f.read()
    reads += 1
    try:
        n = int(data[8:data.index(b"\n")])
    except ValueError:
        print("broken read %d: %r" % (reads, data[:40])); sys.exit(0)
    if data != version(n):
        print("broken read %d: version %d with %d bytes" % (reads, n, len(data))); sys.exit(0)
    seen.add(n)
print("ok %d" % len(seen))
)";

TEST(AtomicWriteUnderLoad, ManyThreadsWritingOneTargetNeverBreakIt) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    constexpr std::size_t base_size = 3000;
    ASSERT_TRUE(write_atomic(target, version(0, base_size)).ok());

    std::atomic<int> writers_left{8};
    std::atomic<int> failures{0};
    std::atomic<int> broken_reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.push_back(must(thread::spawn("omba-writer-test", [&, t] {
            for (int i = 0; i < 40; ++i) {
                if (!write_atomic(target, version(static_cast<std::uint64_t>(t * 1000 + i + 1), base_size)).ok())
                    ++failures;
            }
            --writers_left;
        })));
    }
    for (int r = 0; r < 2; ++r) {
        threads.push_back(must(thread::spawn("omba-reader-test", [&] {
            while (writers_left.load() > 0) {
                auto content = read_file(target, 1 << 20);
                if (!content.ok() || !is_whole_version(*content, base_size))
                    ++broken_reads;
            }
        })));
    }
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(broken_reads.load(), 0);
    EXPECT_TRUE(is_whole_version(must(read_file(target, 1 << 20)), base_size));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(temporary_path(target)));
}

TEST(AtomicWriteUnderLoad, AReaderInAnotherProcessAlwaysSeesAWholeVersion) {
    TestFolder folder;
    const fs::path target = folder / "gate.json";
    const fs::path script = folder / "reader.py";
    constexpr std::size_t base_size = 20000;
    ASSERT_TRUE(write_atomic(script, python_reader).ok());
    ASSERT_TRUE(write_atomic(target, version(0, base_size)).ok());

    std::atomic<bool> reader_done{false};
    std::atomic<std::uint64_t> next{1};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.push_back(must(thread::spawn("omba-writer-test", [&] {
            while (!reader_done.load())
                (void)write_atomic(target, version(next.fetch_add(1), base_size));
        })));
    }
    // The reader stops once it has seen 30 different versions, so the writers
    // really did replace the file while it was reading.
    const std::string command =
        "/usr/bin/python3 " + script.string() + " " + target.string() + " " + std::to_string(base_size) + " 30 1000000";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    reader_done = true;
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(output, "ok 30\n");
}

TEST(AtomicWriteUnderLoad, AWriterKilledMidWriteLeavesTheOldOrTheNewContent) {
    TestFolder folder;
    const fs::path target = folder / "duvire.json";
    constexpr std::size_t base_size = 1 << 20; // one to two MiB a version: writes take a while
    ASSERT_TRUE(write_atomic(target, version(0, base_size)).ok());
    std::mt19937 rng(7);

    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::uint64_t n = 1;; ++n) {
                if (!write_atomic(target, version(static_cast<std::uint64_t>(round) * 100000 + n, base_size)).ok())
                    ::_exit(3);
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer failed on its own";

        auto content = read_file(target, 8 << 20);
        ASSERT_TRUE(content.ok()) << "round " << round << ": " << content.error().message;
        EXPECT_TRUE(is_whole_version(*content, base_size))
            << "round " << round << ": " << content->size() << " bytes, starting " << content->substr(0, 20);
        EXPECT_EQ(mode_of(target), 0600u) << "round " << round;
    }
}

} // namespace
} // namespace omba::io
