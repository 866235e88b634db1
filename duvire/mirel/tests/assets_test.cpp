#include "duvire/mirel/assets.h"

#include <gtest/gtest.h>

#include "duvire/mirel/progress.h"
#include "duvire/mirel/tests/package_fixture.h"

namespace omba::mirel::assets {
namespace {

using testing::TestPackage;
using testing::write_bytes;

constexpr const char* kVerificationFailed =
    "Model verification failed. Resume the download in Settings → Decision model.";

TEST(PackageTableTest, ThreePackagesWithTheirSizesAndTotals) {
    const struct {
        const char* id;
        const char* size;
        uint32_t hidden;
        uint64_t onnx;
        uint64_t data;
        uint64_t embedding;
        uint64_t total;
    } rows[] = {
        {"mirel-1.5-0.8b", "0.8B", 1024, 377'839, 1'305'581'568, 1'017'118'720, 2'343'067'452},
        {"mirel-1.5-2b", "2B", 2048, 378'217, 2'962'282'496, 2'034'237'440, 5'016'887'478},
        {"mirel-1.5-4b", "4B", 2560, 500'559, 7'843'301'376, 2'542'796'800, 10'406'588'060},
    };
    for (const auto& row : rows) {
        Result<Package> found = package(row.id);
        ASSERT_TRUE(found.ok()) << row.id;
        EXPECT_EQ(found->id, row.id);
        EXPECT_EQ(found->size, row.size) << row.id;
        EXPECT_EQ(found->hidden, row.hidden) << row.id;
        EXPECT_EQ(found->revision.size(), 40u) << row.id;
        const char* names[] = {"tokenizer.json", "decision-q8-mlp.onnx", "decision-q8-mlp.onnx.data", "embedding.data"};
        const uint64_t sizes[] = {19'989'325, row.onnx, row.data, row.embedding};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(found->assets[i].name, names[i]) << row.id;
            EXPECT_EQ(found->assets[i].size, sizes[i]) << row.id << " " << names[i];
            EXPECT_EQ(found->assets[i].digest.size(), 64u) << row.id << " " << names[i];
        }
        EXPECT_EQ(found->total(), row.total) << row.id;
        EXPECT_EQ(found->assets[2].size % 4, 0u) << row.id;
        EXPECT_EQ(found->assets[3].size, 248'320ull * row.hidden * 4) << row.id << ": the embedding rows";
        EXPECT_EQ(found->assets[0].digest, package("mirel-1.5-0.8b")->assets[0].digest) << "one shared tokenizer";
    }
}

TEST(PackageTableTest, IdsAreComparedByteForByte) {
    for (const char* id : {"Mirel-1.5-0.8b", "MIREL-1.5-2B", " mirel-1.5-4b", "mirel-1.5-4b ", "mirel-1.5-4b\n", "",
                           "mirel", "zureduzirad-ed-a1"}) {
        Result<Package> found = package(id);
        ASSERT_FALSE(found.ok()) << "'" << id << "'";
        EXPECT_EQ(found.error().message, "Choose a supported on-device model.");
    }
}

TEST(PackageTableTest, DownloadAddressesFollowTheHubsLayout) {
    Package built = package("mirel-1.5-2b").value();
    built.hub.address = "https://hub.test";
    built.hub.organisation = "maker";
    built.revision = "aaaabbbbccccddddeeeeffff0000111122223333";
    EXPECT_EQ(built.url(built.assets[0]),
              "https://hub.test/maker/Mirel-Decision-1.5-2B-ONNX/resolve/aaaabbbbccccddddeeeeffff0000111122223333/"
              "tokenizer.json");
    EXPECT_EQ(built.url(built.assets[3]),
              "https://hub.test/maker/Mirel-Decision-1.5-2B-ONNX/resolve/aaaabbbbccccddddeeeeffff0000111122223333/"
              "onnx/embedding.data");
    EXPECT_TRUE(Hub::built_in().address.starts_with("https://"));
}

TEST(AssetVerifyTest, OnlyTheExactRegularFileVerifies) {
    const TestPackage test;
    const Asset& asset = test.package.assets[1];
    const io::testing::TestFolder folder;
    std::vector<uint8_t> changed = test.contents[1];
    changed.back() ^= 0x80;
    std::vector<uint8_t> longer = test.contents[1];
    longer.push_back(0);
    std::vector<uint8_t> shorter(test.contents[1].begin(), test.contents[1].end() - 1);
    write_bytes(folder / "good", test.contents[1]);
    write_bytes(folder / "changed", changed);
    write_bytes(folder / "longer", longer);
    write_bytes(folder / "shorter", shorter);
    std::filesystem::create_symlink(folder / "good", folder / "link");
    std::filesystem::create_directory(folder / "folder");
    const struct {
        const char* desc;
        const char* name;
        bool passes;
    } cases[] = {
        {"the file", "good", true},         {"a byte changed", "changed", false},  {"a byte longer", "longer", false},
        {"a byte short", "shorter", false}, {"a link to the file", "link", false}, {"a folder", "folder", false},
        {"missing", "absent", false},
    };
    for (const auto& c : cases) {
        Status verified = asset.verify(folder / c.name);
        EXPECT_EQ(verified.ok(), c.passes) << c.desc;
        if (!c.passes && !verified.ok()) {
            EXPECT_EQ(verified.error().message, kVerificationFailed) << c.desc;
        }
    }
}

TEST(AssetVerifyTest, TheDigestAgreesWithPythonsHashlib) {
    const io::testing::TestFolder folder;
    // Over several hashing pieces, not a multiple of one.
    std::vector<uint8_t> bytes(3 * 262'144 + 77);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    write_bytes(folder / "file", bytes);
    testkit::PythonProcess hashlib(
        {"-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
         (folder / "file").string()});
    ASSERT_EQ(hashlib.wait_exit(std::chrono::seconds(30)), 0);
    const Asset asset{"file", hashlib.out().substr(0, 64), bytes.size()};
    EXPECT_TRUE(asset.verify(folder / "file").ok());
}

TEST(PackageVerifyTest, TheFolderMustBeRealAndEveryFileIntact) {
    const TestPackage test;
    auto install_copy = [&](const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        for (size_t i = 0; i < 4; ++i)
            write_bytes(folder / test.package.assets[i].name, test.contents[i]);
    };
    {
        const io::testing::TestFolder dir;
        install_copy(dir / test.package.id);
        Result<std::filesystem::path> verified = test.package.verify(dir.path());
        ASSERT_TRUE(verified.ok()) << verified.error().message;
        EXPECT_EQ(*verified, dir / test.package.id);
        std::filesystem::remove(dir / test.package.id / "embedding.data");
        EXPECT_FALSE(test.package.verify(dir.path()).ok()) << "the last file missing";
    }
    {
        const io::testing::TestFolder dir;
        install_copy(dir / "elsewhere");
        std::filesystem::create_directory_symlink(dir / "elsewhere", dir / test.package.id);
        Result<std::filesystem::path> verified = test.package.verify(dir.path());
        ASSERT_FALSE(verified.ok()) << "a link to a good folder";
        EXPECT_EQ(verified.error().message, kVerificationFailed);
    }
}

TEST(ProgressTest, TheEventCarriesDoneModelAndTotal) {
    std::vector<std::pair<std::string, std::string>> sent;
    EventProgress progress(
        [&](std::string_view channel, const json::Value& payload) {
            sent.emplace_back(channel, json::write_compact(payload));
        },
        "mirel-1.5-2b");
    progress.report(2'097'152, 5'016'887'478);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "local-model://progress");
    EXPECT_EQ(sent[0].second, R"({"done":2097152,"model":"mirel-1.5-2b","total":5016887478})");
}

} // namespace
} // namespace omba::mirel::assets
