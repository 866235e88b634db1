#include <gtest/gtest.h>

#include "base/json/json.h"
#include "duvire/config/config_store.h"
#include "duvire/config/tests/builders.h"
#include "duvire/config/tests/store_fixture.h"

namespace omba::config {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_bytes;
using testing::write_bytes;
using StoreRecoveryTest = testing::StoreTest;

constexpr const char* kOldFormat = R"({
  "intention": "Write the book",
  "strictness": "Strict",
  "judge_source": "jev",
  "jev": {"mode": "custom", "endpoint": "https://decider.test", "api_key": "sk-jev-secret", "interval_ms": 500},
  "byok": {"provider": "openai", "model": "gpt-4o-mini", "api_key": "sk-byok-secret"},
  "judge_output": "tools",
  "seat": {"convex_url": "https://backend.test", "seat_id": "seat-1", "device_token": "tok-secret"},
  "cloud_policy": {"applied_at_ms": 1700000000000, "fast_judge": {}},
  "interval_secs": 0,
  "future_key": [1, 2, 3]
})";

TEST_F(StoreRecoveryTest, OldFormatIsBackedUpOnceAndMigrated) {
    write_bytes(settings(), kOldFormat);
    const fs::path backup = m_folder / "duvire.json.v0";
    DuvireConfig migrated;
    {
        auto store = memory_store();
        migrated = store->load();
    }
    EXPECT_EQ(migrated.intention, "Write the book");
    EXPECT_EQ(migrated.strictness, Firmness::Strict);
    EXPECT_EQ(migrated.decider.api_key, "sk-jev-secret");
    EXPECT_EQ(migrated.decider.provider, DeciderProvider::Custom);
    EXPECT_EQ(migrated.cadence.text_check_ms, 500u);
    EXPECT_EQ(migrated.cadence.screen_check_secs, 1u);
    EXPECT_EQ(migrated.llm_mode, LlmMode::Unsure);
    EXPECT_EQ(migrated.llm->output, OutputStyle::Tools);
    EXPECT_EQ(migrated.seat->device_token, "tok-secret");
    EXPECT_TRUE(migrated.cloud_policy->decider_delivered);

    // The backup: every old member, its secrets emptied, mode 0600.
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(mode_of(backup), 0600u);
    json::Value expected_backup = must(json::parse(kOldFormat));
    expected_backup.as_object().find("jev")->as_object().set("api_key", "");
    expected_backup.as_object().find("byok")->as_object().set("api_key", "");
    expected_backup.as_object().find("seat")->as_object().set("device_token", "");
    const std::string backup_text = read_bytes(backup);
    EXPECT_EQ(backup_text, json::write_pretty(expected_backup));

    // The file now holds the current format without secrets; they are in the store.
    const std::string text = read_bytes(settings());
    for (const char* secret : {"sk-jev-secret", "sk-byok-secret", "tok-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(backup_text.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(*json::read_text<DuvireConfig>(text), [&] {
        DuvireConfig c = migrated;
        c.decider.api_key.clear();
        c.llm->api_key.clear();
        c.seat->device_token.clear();
        return c;
    }());
    EXPECT_EQ(m_memory->items(), (std::map<std::string, std::string>{{"decider.api_key", "sk-jev-secret"},
                                                                     {"llm.api_key", "sk-byok-secret"},
                                                                     {"seat.device_token", "tok-secret"}}));

    // A later run finds the current format: no second migration.
    EXPECT_EQ(memory_store()->load(), migrated);

    // An old-format file put back is migrated again, but the first backup stays.
    write_bytes(settings(), R"({"intention": "another old file"})");
    EXPECT_EQ(memory_store()->load().intention, "another old file");
    EXPECT_EQ(read_bytes(backup), backup_text);
}

TEST_F(StoreRecoveryTest, UnreadableFilesAreKeptBeforeTheFirstSave) {
    const struct {
        const char* desc;
        std::string bytes;
    } cases[] = {
        {"not JSON", "this is not json"},
        {"truncated", R"({"version": 1, "intention": "half)"},
        {"trailing characters", R"({"version": 1} {)"},
        {"not UTF-8", "{\"version\": 1, \"intention\": \"\xff\xfe\"}"},
        {"current format that does not read", R"({"version": 1, "strictness": "stern", "intention": "mine"})"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_folder);
        m_log.clear();
        write_bytes(settings(), c.bytes);
        auto store = memory_store();
        EXPECT_EQ(store->load(), DuvireConfig::defaults()) << c.desc;
        EXPECT_EQ(read_bytes(settings()), c.bytes) << c.desc << ": untouched by loading";
        EXPECT_FALSE(fs::exists(m_folder / "duvire.corrupt")) << c.desc;

        DuvireConfig mine = DuvireConfig::defaults();
        mine.intention = "new";
        ASSERT_TRUE(store->save(mine).ok()) << c.desc;
        EXPECT_EQ(read_bytes(m_folder / "duvire.corrupt"), c.bytes) << c.desc;
        EXPECT_EQ(mode_of(m_folder / "duvire.corrupt"), 0600u) << c.desc;
        EXPECT_EQ(json::read_text<DuvireConfig>(read_bytes(settings()))->intention, "new") << c.desc;
        ASSERT_EQ(m_log.size(), 1u) << c.desc;
        EXPECT_EQ(m_log[0],
                  "duvire.json could not be read; it was kept as duvire.corrupt and the default settings apply");

        // Only once: the next save neither copies nor logs again.
        mine.intention = "newer";
        ASSERT_TRUE(store->save(mine).ok()) << c.desc;
        EXPECT_EQ(read_bytes(m_folder / "duvire.corrupt"), c.bytes) << c.desc;
        EXPECT_EQ(m_log.size(), 1u) << c.desc;
    }
}

TEST_F(StoreRecoveryTest, UnknownMembersDoNotCostTheSettings) {
    DuvireConfig mine = testing::full_config();
    json::Value value = json::to_value(mine);
    value.as_object().set("added_by_a_newer_version", json::Value(json::Object()));
    value.as_object().find("decider")->as_object().set("region", "eu");
    write_bytes(settings(), json::write_pretty(value));
    auto store = memory_store();
    EXPECT_EQ(store->load(), mine);
}

TEST_F(StoreRecoveryTest, UnreadableCredentialStoreKeepsEverySecret) {
    {
        auto store = memory_store();
        ASSERT_TRUE(store->save(testing::full_config()).ok());
    }
    const auto before = m_memory->items();
    ASSERT_EQ(before.size(), 3u);

    m_memory->fail_get("The credential store is locked");
    auto store = memory_store();
    DuvireConfig loaded = store->load();
    EXPECT_EQ(loaded.decider.api_key, "") << "the members stay as the file held them";
    EXPECT_EQ(loaded.seat->device_token, "");

    // An unrelated change is saved; no item is lost.
    ASSERT_TRUE(store->update([](DuvireConfig& c) {
                         c.intention = "changed";
                         return ok();
                     }).ok());
    EXPECT_EQ(m_memory->items(), before);

    // A value a caller really sets or really removes still goes through.
    ASSERT_TRUE(store->update([](DuvireConfig& c) {
                         c.llm->api_key = "sk-replaced";
                         c.seat.reset();
                         return ok();
                     }).ok());
    EXPECT_EQ(m_memory->items(), (std::map<std::string, std::string>{{"decider.api_key", "sk-decider-secret"},
                                                                     {"llm.api_key", "sk-replaced"}}));
    // Once written, an item is known again: clearing it removes it.
    ASSERT_TRUE(store->update([](DuvireConfig& c) {
                         c.llm->api_key.clear();
                         return ok();
                     }).ok());
    EXPECT_EQ(m_memory->items().count("llm.api_key"), 0u);
}

TEST_F(StoreRecoveryTest, DefaultsAfterAnUnreadableFileKeepEverySecret) {
    {
        auto store = memory_store();
        ASSERT_TRUE(store->save(testing::full_config()).ok());
    }
    const auto before = m_memory->items();
    write_bytes(settings(), "{ broken");
    auto store = memory_store();
    ASSERT_TRUE(store->save(store->load()).ok());
    EXPECT_EQ(m_memory->items(), before);
}

} // namespace
} // namespace omba::config
