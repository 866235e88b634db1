#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "duvire/config/config_store.h"
#include "duvire/config/run_stamp.h"
#include "duvire/config/tests/builders.h"
#include "duvire/config/tests/python.h"
#include "duvire/config/tests/store_fixture.h"

namespace omba::config {
namespace {

namespace fs = std::filesystem;
using testing::full_config;
using testing::mode_of;
using testing::read_bytes;
using testing::write_bytes;
using ConfigStoreTest = testing::StoreTest;

const std::vector<std::string> kSecrets{"sk-decider-secret", "sk-llm-secret", "device-token-secret"};

// Python's own pretty printer must give back the very bytes we wrote.
void expect_python_agrees(const fs::path& file) {
    testing::PythonRun run = testing::run_python(
        "import json,sys\n"
        "raw=open(sys.argv[1],encoding='utf-8').read()\n"
        "print('same' if json.dumps(json.loads(raw),indent=2,ensure_ascii=False)==raw else 'differs:'+raw)\n",
        {file.string()});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "same\n") << file;
}

TEST_F(ConfigStoreTest, DuvireFolderFollowsHome) {
    EXPECT_EQ(m_folder, m_home.path() / "Library/Application Support/com.omba.duvire");
    EXPECT_EQ(settings().filename(), "duvire.json");
    EXPECT_EQ(default_domain_db_path(m_folder).filename(), "omba-domains.odb");
    ::unsetenv("HOME");
    EXPECT_EQ(duvire_folder().error().message, "HOME is not set");
}

TEST_F(ConfigStoreTest, NoFileGivesDefaultsAndWritesNothing) {
    auto store = memory_store();
    EXPECT_EQ(store->load(), DuvireConfig::defaults());
    EXPECT_EQ(store->load(), DuvireConfig::defaults());
    EXPECT_FALSE(fs::exists(m_home.path() / "Library"));
    EXPECT_TRUE(m_memory->items().empty());
    EXPECT_EQ(m_memory->writes(), 0);
}

TEST_F(ConfigStoreTest, SaveWritesTheFolderChainAndPrettyJson) {
    auto store = memory_store();
    ASSERT_TRUE(store->save(DuvireConfig::defaults()).ok());
    const std::string text = read_bytes(settings());
    EXPECT_EQ(mode_of(settings()), 0600u);
    EXPECT_EQ(text, json::to_text(DuvireConfig::defaults(), json::Layout::Pretty));
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,")) << text;
    EXPECT_TRUE(text.ends_with("\n}"));
    EXPECT_NE(text.find("\"api_key\": \"\""), std::string::npos);
    expect_python_agrees(settings());
    // Only the file itself: no temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"duvire.json"});
}

TEST_F(ConfigStoreTest, SecretsLiveInTheCredentialStoreNeverInTheFile) {
    DuvireConfig config = full_config();
    config.version = 7;
    {
        auto store = file_store();
        ASSERT_TRUE(store->save(config).ok());
        EXPECT_EQ(config.version, 7u) << "the caller's record keeps its version";
        EXPECT_EQ(store->load().version, 1u);
    }
    const std::string text = read_bytes(settings());
    for (const std::string& secret : kSecrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    DuvireConfig blanked = full_config();
    blanked.decider.api_key.clear();
    blanked.llm->api_key.clear();
    blanked.seat->device_token.clear();
    EXPECT_EQ(text, json::to_text(blanked, json::Layout::Pretty));
    expect_python_agrees(settings());

    // Another process's store gives every secret back.
    auto later = file_store();
    EXPECT_EQ(later->load(), full_config());
    FileCredentialStore items = FileCredentialStore::in_duvire_folder(m_folder);
    EXPECT_EQ(*items.get(kDeciderKeyItem), "sk-decider-secret");
    EXPECT_EQ(mode_of(items.folder()), 0700u);
    EXPECT_EQ(mode_of(items.folder() / "seat.device_token.item"), 0600u);

    // A removed seat and a blank key remove their items.
    DuvireConfig without = full_config();
    without.seat.reset();
    without.decider.api_key = "   ";
    ASSERT_TRUE(later->save(without).ok());
    EXPECT_EQ(*items.get(kSeatTokenItem), std::nullopt);
    EXPECT_EQ(*items.get(kDeciderKeyItem), std::nullopt);
    EXPECT_EQ(*items.get(kLlmKeyItem), "sk-llm-secret");
}

TEST_F(ConfigStoreTest, ClearSecretInAnOlderFileMovesToTheCredentialStore) {
    DuvireConfig old = DuvireConfig::defaults();
    old.llm = testing::sample_llm("sk-in-clear");
    write_bytes(settings(), json::to_text(old, json::Layout::Pretty));
    auto store = memory_store();
    EXPECT_EQ(store->load().llm->api_key, "sk-in-clear");
    ASSERT_TRUE(store->save(store->load()).ok());
    EXPECT_EQ(read_bytes(settings()).find("sk-in-clear"), std::string::npos);
    EXPECT_EQ(m_memory->items().at("llm.api_key"), "sk-in-clear");
}

TEST_F(ConfigStoreTest, RefusedCredentialPutLeavesTheFileByteIdentical) {
    auto store = memory_store();
    DuvireConfig first = DuvireConfig::defaults();
    first.intention = "first";
    ASSERT_TRUE(store->save(first).ok());
    const std::string before = read_bytes(settings());

    m_memory->fail_put("The credential store is locked");
    DuvireConfig second = full_config();
    Status saved = store->save(second);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, "The credential store is locked");
    EXPECT_EQ(read_bytes(settings()), before);
    EXPECT_EQ(store->load(), [&] { DuvireConfig c = first; c.version = 1; return c; }());

    Result<DuvireConfig> updated = store->update([](DuvireConfig& c) {
        c.decider.api_key = "sk-new";
        return ok();
    });
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().message, "The credential store is locked");
    EXPECT_EQ(read_bytes(settings()), before);
}

TEST_F(ConfigStoreTest, UpdateEdits) {
    auto store = memory_store();
    Result<DuvireConfig> refused = store->update([](DuvireConfig& c) -> Status {
        c.intention = "never saved";
        return Error("Your profile changed. Review the new settings first.");
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Your profile changed. Review the new settings first.");
    EXPECT_FALSE(fs::exists(settings()));
    EXPECT_EQ(store->load(), DuvireConfig::defaults());

    Result<DuvireConfig> edited = store->update([](DuvireConfig& c) {
        c.version = 5;
        c.intention = "edited";
        return ok();
    });
    ASSERT_TRUE(edited.ok());
    EXPECT_EQ(edited->version, 5u) << "answered as edited";
    EXPECT_EQ(store->load().version, 1u);
    EXPECT_EQ(store->load().intention, "edited");
    EXPECT_EQ(json::read_text<DuvireConfig>(read_bytes(settings()))->intention, "edited");
}

TEST_F(ConfigStoreTest, AnEditThatThrowsChangesNothing) {
    auto store = memory_store();
    DuvireConfig first = DuvireConfig::defaults();
    first.intention = "kept";
    ASSERT_TRUE(store->save(first).ok());
    const std::string before = read_bytes(settings());
    EXPECT_THROW((void)store->update([](DuvireConfig& c) -> Status {
        c.intention = "half edited";
        throw std::runtime_error("edit failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(read_bytes(settings()), before);
    EXPECT_EQ(store->load().intention, "kept");
    // Neither lock is left unusable: the next update works on the real record.
    Result<DuvireConfig> next = store->update([](DuvireConfig& c) {
        c.setup_complete = true;
        return ok();
    });
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->intention, "kept");
}

TEST_F(ConfigStoreTest, UnusableCacheNeverSavesTheDefaults) {
    auto store = memory_store();
    DuvireConfig mine = full_config();
    ASSERT_TRUE(store->save(mine).ok());
    const std::string before = read_bytes(settings());
    store->poison_cache_for_testing();

    EXPECT_EQ(store->load(), DuvireConfig::defaults());
    Result<DuvireConfig> updated = store->update([](DuvireConfig&) { return ok(); });
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().message, "The settings could not be loaded safely; restart Omba before changing them");
    EXPECT_EQ(read_bytes(settings()), before);

    // Load and save by hand are refused the same way: what a caller edited
    // from the default record never replaces the person's file.
    DuvireConfig edited = store->load();
    edited.intention = "edited from the defaults";
    Status saved = store->save(edited);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, "The settings could not be loaded safely; restart Omba before changing them");
    EXPECT_EQ(read_bytes(settings()), before);
    EXPECT_EQ(store->load(), DuvireConfig::defaults());
}

TEST_F(ConfigStoreTest, OpeningRemovesWhatCrashedSavesLeftBehind) {
    ASSERT_TRUE(memory_store()->save(full_config()).ok());
    // Children that die with their temporaries in place, as a save killed
    // between writing and renaming leaves them.
    std::vector<fs::path> leftovers;
    for (const fs::path& target : {settings(), fs::path(settings()).replace_extension(".json.v0")}) {
        const pid_t child = ::fork();
        if (child == 0) {
            write_bytes(io::temporary_path(target), "{\"intention\":\"half");
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        fs::path leftover = target;
        leftover.replace_extension(".tmp" + std::to_string(child));
        ASSERT_TRUE(fs::exists(leftover)) << leftover;
        leftovers.push_back(leftover);
    }
    const fs::path running = m_folder / "duvire.tmp1"; // a live process's, perhaps mid-save
    write_bytes(running, "{}");

    auto store = memory_store();
    EXPECT_EQ(store->load(), full_config());
    for (const fs::path& leftover : leftovers)
        EXPECT_FALSE(fs::exists(leftover)) << leftover;
    EXPECT_TRUE(fs::exists(running));
}

TEST_F(ConfigStoreTest, AnUnsyncedFolderStillCountsAsSaved) {
    auto store = memory_store();
    ASSERT_TRUE(store->save(DuvireConfig::defaults()).ok());
    DuvireConfig mine = full_config();
    io::testing::fail_next_folder_sync(EIO);
    ASSERT_TRUE(store->save(mine).ok());
    EXPECT_EQ(store->load(), mine);
    EXPECT_EQ(json::read_text<DuvireConfig>(read_bytes(settings()))->intention, mine.intention);
    EXPECT_EQ(m_log, std::vector<std::string>{
                         "duvire.json was saved, but its folder could not be synced: Input/output error"});
}

TEST_F(ConfigStoreTest, OtherProgramsChangesAreNotSeenUntilRestart) {
    auto store = memory_store();
    ASSERT_TRUE(store->save(DuvireConfig::defaults()).ok());
    DuvireConfig outside = DuvireConfig::defaults();
    outside.intention = "written by someone else";
    write_bytes(settings(), json::to_text(outside, json::Layout::Pretty));
    EXPECT_EQ(store->load().intention, "");
    ASSERT_TRUE(store->save(store->load()).ok());
    EXPECT_EQ(read_bytes(settings()), json::to_text(DuvireConfig::defaults(), json::Layout::Pretty));
}

TEST_F(ConfigStoreTest, WriterErrorsAreReturned) {
    // A file where the Duvire's folder should be.
    write_bytes(m_folder, "not a folder");
    auto store = memory_store();
    Status saved = store->save(DuvireConfig::defaults());
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().message.find("Not a directory"), std::string::npos) << saved.error().message;
    EXPECT_EQ(store->load(), DuvireConfig::defaults());
}

TEST(RunStamp, SetOnceForTheProcess) {
    int64_t seen[8] = {};
    std::vector<std::thread> threads;
    for (int64_t& slot : seen)
        threads.emplace_back([&slot] { slot = run_stamp_ms(); });
    for (std::thread& t : threads)
        t.join();
    for (int64_t stamp : seen)
        EXPECT_EQ(stamp, seen[0]);
    EXPECT_GT(seen[0], 0);
    EXPECT_EQ(run_stamp_ms(), seen[0]);
}

} // namespace
} // namespace omba::config

#include "duvire/config/duvire_store.h"

namespace omba::config {
namespace {

TEST_F(ConfigStoreTest, TheDuvireStoreLivesInTheDuvireFolder) {
    auto store = must(open_duvire_store());
    EXPECT_EQ(store->path(), settings());
    DuvireConfig config = DuvireConfig::defaults();
    config.decider.api_key = "sk-in-folder";
    ASSERT_TRUE(store->save(config).ok());
    EXPECT_EQ(testing::read_bytes(m_folder / "credentials" / "decider.api_key.item"), "sk-in-folder");
    EXPECT_EQ(must(open_duvire_store())->load(), config);
}

} // namespace
} // namespace omba::config
