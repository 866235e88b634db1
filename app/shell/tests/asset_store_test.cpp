#include "app/shell/asset_store.h"
#include "app/shell/app_context.h"
#include "fixture_front_end.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

namespace omba::shell {
namespace {

using testing::fixture_files;
using testing::MadeStore;

TEST(AssetStore, EveryFixtureFileComesBackByteForByte) {
    const AssetStore store = make_asset_store(fixture_front_end());
    const auto files = fixture_files();
    std::vector<std::string> keys;
    for (const AssetEntry& entry : store.entries())
        keys.emplace_back(entry.key);
    std::vector<std::string> expected;
    for (const auto& [key, bytes] : files)
        expected.push_back(key);
    EXPECT_EQ(keys, expected) << "the store holds exactly the folder's files, sorted by key";
    for (const auto& [key, bytes] : files) {
        const std::optional<std::string> got = store.get(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, bytes) << key;
    }
}

TEST(AssetStore, EachStoredStreamIsBrotli) {
    // The stored bytes are a brotli stream, also where that is not smaller:
    // the decoder, not a copy, gives the file back.
    const AssetStore store = make_asset_store(fixture_front_end());
    const auto files = fixture_files();
    for (const AssetEntry& entry : store.entries()) {
        const std::string& file = files.at(std::string(entry.key));
        EXPECT_NE(entry.stored, file) << entry.key;
        EXPECT_EQ(brotli_decompress(entry.stored, entry.served_size), file) << entry.key;
    }
}

TEST(AssetStore, ScriptHashesMatchOpenssl) {
    const AssetStore store = make_asset_store(fixture_front_end());
    std::vector<CspHash> expected;
    for (const auto& [key, bytes] : fixture_files()) {
        if (!key.ends_with(".js"))
            continue;
        const std::string digest = testing::command_output("openssl dgst -sha256 -binary '" +
                                                           std::string(OMBA_FIXTURE_FRONT_END) + key +
                                                           "' | base64 -w0");
        ASSERT_FALSE(digest.empty()) << key;
        expected.push_back(CspHash{HashKind::Script, "'sha256-" + digest + "'"});
    }
    ASSERT_EQ(expected.size(), 2u) << "the fixture has two scripts";
    EXPECT_EQ(store.script_hashes("/index.html"), expected) << "the page shell has no inline script";
    EXPECT_EQ(store.script_hashes("/assets/fixture.css"), expected);
}

TEST(AssetStore, PageHashesFollowTheScriptHashes) {
    const CspHash script{HashKind::Script, "'sha256-a'"}, inline_script{HashKind::Script, "'sha256-b'"};
    MadeStore made({{"/index.html", "<p>"}, {"/other.html", "<p>"}}, {{"/index.html", {inline_script}}}, {script});
    EXPECT_EQ(made.store().script_hashes("/index.html"), (std::vector<CspHash>{script, inline_script}));
    EXPECT_EQ(made.store().script_hashes("/other.html"), (std::vector<CspHash>{script}));
}

TEST(AssetStore, AbsentAndDamagedEntriesGiveNothing) {
    const std::string file(5000, 'x');
    const std::string good = testing::compress(file);
    struct Row {
        const char* desc;
        std::string stream;
    };
    const Row rows[] = {
        {"not brotli at all", "this is not a brotli stream"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"junk after the end", good + "junk"},
        {"empty", ""},
        {"a stream of another size", testing::compress(file + "more")},
        {"a stream of fewer bytes", testing::compress("x")},
    };
    for (const Row& row : rows) {
        MadeStore made({{"/index.html", "<html>"}, {"/a.txt", file}});
        made.damage("/a.txt", row.stream);
        EXPECT_EQ(made.store().get("/a.txt"), std::nullopt) << row.desc;
        EXPECT_TRUE(made.store().contains("/a.txt")) << row.desc;
    }
    MadeStore made({{"/index.html", "<html>"}});
    EXPECT_EQ(made.store().get("/missing"), std::nullopt);
    EXPECT_EQ(made.store().get("/INDEX.HTML"), std::nullopt) << "keys are compared exactly";
    EXPECT_EQ(made.store().get("index.html"), std::nullopt) << "keys begin with /";
    EXPECT_EQ(made.store().get("/index.html"), "<html>");
}

} // namespace
} // namespace omba::shell
