#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/json/json.h"
#include "duvire/config/config_store.h"
#include "duvire/config/tests/builders.h"
#include "duvire/config/tests/python.h"
#include "duvire/config/tests/store_fixture.h"

namespace omba::config {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using ConcurrencyTest = testing::StoreTest;

// Reads the settings file over and over until told to stop (at least
// 2000 times, at most 20000), counting reads that do not parse as the
// current format.
constexpr const char* kReader = R"(
import json, os, sys
path, stop, started = sys.argv[1], sys.argv[2], sys.argv[3]
reads = bad = 0
while reads < 20000:
    if reads == 1:
        open(started, 'w').close()
    try:
        with open(path, encoding='utf-8') as f:
            record = json.loads(f.read())
        if record.get('version') != 1:
            bad += 1
    except Exception as e:
        bad += 1
    reads += 1
    if reads >= 2000 and os.path.exists(stop):
        break
print(reads, bad)
)";

DuvireConfig without_secrets(DuvireConfig c) {
    c.decider.api_key.clear();
    if (c.llm)
        c.llm->api_key.clear();
    if (c.seat)
        c.seat->device_token.clear();
    return c;
}

TEST_F(ConcurrencyTest, SavesAndUpdatesUnderAReadingProcess) {
    auto store = memory_store();
    ASSERT_TRUE(store->save(testing::full_config()).ok());
    const fs::path stop = m_home.path() / "stop";
    const fs::path started = m_home.path() / "started";
    testing::PythonProcess reader(kReader, {settings().string(), stop.string(), started.string()});
    // The writers start once the reader is reading (bounded: about 10 s).
    for (int i = 0; i < 1000 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));

    constexpr int kUpdaters = 4;
    constexpr int kUpdatesEach = 100;
    constexpr int kSavers = 2;
    constexpr int kSavesEach = 40;
    std::atomic<int> failures{0};

    // First every writer at once: saves of whole records and updates.
    std::vector<std::thread> threads;
    for (int t = 0; t < kSavers; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSavesEach; ++i) {
                DuvireConfig c = store->load();
                c.sites.block_domains = {"saver-" + std::to_string(t) + "-" + std::to_string(i) + ".test"};
                if (!store->save(c).ok())
                    ++failures;
            }
        });
    for (int t = 0; t < kUpdaters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kUpdatesEach; ++i)
                if (!store->update([](DuvireConfig& c) {
                              c.ladder.cooldown_secs += 1;
                              return ok();
                          }).ok())
                    ++failures;
        });
    for (std::thread& t : threads)
        t.join();
    threads.clear();

    // Then only updates, counted from a known start: none may be lost.
    ASSERT_TRUE(store->update([](DuvireConfig& c) {
                         c.ladder.lock_base_secs = 0;
                         return ok();
                     }).ok());
    for (int t = 0; t < kUpdaters; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kUpdatesEach; ++i)
                if (!store->update([](DuvireConfig& c) {
                              c.ladder.lock_base_secs += 1;
                              return ok();
                          }).ok())
                    ++failures;
        });
    for (std::thread& t : threads)
        t.join();
    testing::write_bytes(stop, "");
    testing::PythonRun run = reader.wait();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(run.exit_code, 0);
    int reads = 0, bad = -1;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "%d %d", &reads, &bad), 2) << run.out;
    EXPECT_GE(reads, 2000);
    EXPECT_EQ(bad, 0) << "every read parses";

    const DuvireConfig final = store->load();
    EXPECT_EQ(final.ladder.lock_base_secs, uint64_t(kUpdaters * kUpdatesEach));
    EXPECT_EQ(read_bytes(settings()), json::to_text(without_secrets(final), json::Layout::Pretty));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"duvire.json"})) << "no temporary file is left";
}

TEST_F(ConcurrencyTest, FirstLoadsOfAnOldFileMigrateOnce) {
    testing::write_bytes(settings(), R"({"intention":"old","jev":{"api_key":"sk-old"}})");
    auto store = memory_store();
    std::vector<std::thread> threads;
    std::vector<DuvireConfig> seen(8);
    for (DuvireConfig& slot : seen)
        threads.emplace_back([&] { slot = store->load(); });
    for (std::thread& t : threads)
        t.join();
    for (const DuvireConfig& c : seen)
        EXPECT_EQ(c, seen[0]);
    EXPECT_EQ(seen[0].decider.api_key, "sk-old");
    EXPECT_EQ(m_memory->writes(), 3) << "one rewrite: a put and two removals";
}

// A writer process killed at any moment leaves the old file or the new one.
TEST_F(ConcurrencyTest, KilledWriterLeavesAWholeFile) {
    DuvireConfig a = DuvireConfig::defaults();
    a.intention = std::string(256 * 1024, 'a');
    DuvireConfig b = DuvireConfig::defaults();
    b.intention = std::string(192 * 1024, 'b');
    const std::string a_text = json::to_text(a, json::Layout::Pretty);
    const std::string b_text = json::to_text(b, json::Layout::Pretty);
    {
        auto store = memory_store();
        ASSERT_TRUE(store->save(a).ok());
    }
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ConfigStore store(settings(), std::make_shared<MemoryCredentialStore>());
            for (int i = 0;; ++i)
                (void)store.save(i % 2 ? a : b);
        }
        ::usleep(static_cast<useconds_t>(2000 + round * 1500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string text = read_bytes(settings());
        EXPECT_TRUE(text == a_text || text == b_text) << "round " << round << ": " << text.size() << " bytes";
    }
}

} // namespace
} // namespace omba::config
