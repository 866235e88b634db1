#include "duvire/local/persist.h"
#include "duvire/local/persist_internal.h"

#include <gtest/gtest.h>

#include "duvire/local/tests/local_fixture.h"
#include "duvire/mirel/tests/full_folder.h"

namespace omba::local {
namespace {

using testing::read_bytes;
using testing::write_bytes;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PersistTest, StoresTheBytesWholeWithOwnerOnlyAccessAndLeavesNoTemporary) {
    const io::testing::TestFolder folder;
    write_bytes(folder / "model", {9, 9, 9});
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    Status stored = persist(folder.path(), "model", bytes);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(read_bytes(folder / "model"), bytes);
    EXPECT_EQ(io::testing::mode_of(folder / "model"), 0600u);
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"model"}));
}

TEST(PersistTest, ALinkAtTheNameIsReplacedAndItsTargetLeftAlone) {
    const io::testing::TestFolder folder;
    write_bytes(folder / "target", {7});
    std::filesystem::create_symlink(folder / "target", folder / "model");
    ASSERT_TRUE(persist(folder.path(), "model", std::vector<uint8_t>{1, 2}).ok());
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "model"));
    EXPECT_EQ(read_bytes(folder / "model"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(read_bytes(folder / "target"), (std::vector<uint8_t>{7}));
}

TEST(PersistTest, FailuresHaveTheirOwnTextsAndLeaveNothingBehind) {
    const io::testing::TestFolder folder;
    {
        Status stored = persist(folder / "absent", "model", std::vector<uint8_t>{1});
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error().message, "Could not create model storage.");
    }
    {
        // A folder in the way of the name cannot be renamed over.
        std::filesystem::create_directories(folder / "model" / "inside");
        Status stored = persist(folder.path(), "model", std::vector<uint8_t>{1});
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error().message, "Could not save the verified model.");
        EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"model"})) << "the temporary is removed";
    }
}

} // namespace
} // namespace omba::local

namespace omba::local {
namespace {

TEST(PersistTest, SomethingPlantedAtATemporaryNameIsPassedOverUntouched) {
    const io::testing::TestFolder folder;
    write_bytes(folder / "target", {7, 7});
    std::filesystem::create_symlink(folder / "target", folder / ".tmpAAAAAA");
    std::filesystem::create_symlink(folder / "nowhere", folder / ".tmpBBBBBB");
    write_bytes(folder / ".tmpCCCCCC", {8});
    std::vector<std::string> names = {".tmpAAAAAA", ".tmpBBBBBB", ".tmpCCCCCC", ".tmpDDDDDD"};
    size_t next = 0;
    Status stored = detail::persist_with_names(folder.path(), "model", std::vector<uint8_t>{1, 2, 3},
                                               [&] { return names.at(next++); });
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(next, 4u) << "each taken name was passed over";
    EXPECT_EQ(read_bytes(folder / "model"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(read_bytes(folder / "target"), (std::vector<uint8_t>{7, 7})) << "a link's target is not written";
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere")) << "a dangling link is not followed";
    EXPECT_EQ(read_bytes(folder / ".tmpCCCCCC"), (std::vector<uint8_t>{8}));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".tmpAAAAAA"));
}

} // namespace
} // namespace omba::local

namespace omba::local {
namespace {

TEST(PersistTest, AFullFolderGivesTheFreeSpaceTextAndKeepsTheOldFile) {
    mirel::testing::FullFolder full(64 * 1024);
    if (!full.mounted())
        GTEST_SKIP() << "a small filesystem needs root to mount";
    write_bytes(full.path() / "model", {5, 5});
    Status stored = persist(full.path(), "model", std::vector<uint8_t>(256 * 1024, 1));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().message, "Check free space and retry the download.");
    EXPECT_EQ(read_bytes(full.path() / "model"), (std::vector<uint8_t>{5, 5}));
    EXPECT_EQ(names_in(full.path()), (std::vector<std::string>{"model"})) << "the temporary is removed";
}

} // namespace
} // namespace omba::local
