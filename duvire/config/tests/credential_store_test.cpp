#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/io/files.h"
#include "duvire/config/credential_store.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/config/tests/temp_folder.h"

namespace omba::config {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

mode_t mode_of(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

std::optional<std::string> must_get(CredentialStore& store, std::string_view account) {
    Result<std::optional<std::string>> got = store.get(account);
    EXPECT_TRUE(got.ok()) << account << ": " << (got.ok() ? "" : got.error().message);
    return got.ok() ? *got : std::nullopt;
}

TEST(FileCredentialStore, ItemsLiveInA0700FolderOf0600Files) {
    TempFolder temp;
    FileCredentialStore store = FileCredentialStore::in_duvire_folder(temp.path() / "duvire");
    EXPECT_EQ(must_get(store, kDeciderKeyItem), std::nullopt);
    EXPECT_FALSE(fs::exists(store.folder())) << "reading creates nothing";

    ASSERT_TRUE(store.put(kDeciderKeyItem, "sk-one").ok());
    ASSERT_TRUE(store.put(kSeatTokenItem, "tok\nwith newline").ok());
    EXPECT_EQ(mode_of(store.folder()), 0700u);
    EXPECT_EQ(mode_of(store.folder() / "decider.api_key.item"), 0600u);
    EXPECT_EQ(must_get(store, kDeciderKeyItem), "sk-one");
    EXPECT_EQ(must_get(store, kSeatTokenItem), "tok\nwith newline");

    ASSERT_TRUE(store.put(kDeciderKeyItem, "sk-two").ok());
    EXPECT_EQ(must_get(store, kDeciderKeyItem), "sk-two");
    ASSERT_TRUE(store.remove(kDeciderKeyItem).ok());
    EXPECT_EQ(must_get(store, kDeciderKeyItem), std::nullopt);
    EXPECT_TRUE(store.remove(kDeciderKeyItem).ok()) << "removing a missing item is success";

    // Only the items themselves are left: no temporary files.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store.folder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"seat.device_token.item"});
}

TEST(FileCredentialStore, RemovingAnItemRemovesWhatACrashedSaveOfItLeft) {
    TempFolder temp;
    FileCredentialStore store = FileCredentialStore::in_duvire_folder(temp.path() / "duvire");
    ASSERT_TRUE(store.put(kDeciderKeyItem, "sk-one").ok());
    ASSERT_TRUE(store.put(kLlmKeyItem, "sk-llm").ok());
    // A process killed while saving a new key leaves the key in its temporary.
    const fs::path item = store.folder() / "decider.api_key.item";
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream(io::temporary_path(item)) << "sk-new-key";
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const fs::path leftover = store.folder() / ("decider.api_key.tmp" + std::to_string(child));
    ASSERT_TRUE(fs::exists(leftover));

    ASSERT_TRUE(store.remove(kDeciderKeyItem).ok());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(must_get(store, kLlmKeyItem), "sk-llm");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store.folder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"llm.api_key.item"});
}

TEST(FileCredentialStore, LooserFolderIsTightened) {
    TempFolder temp;
    FileCredentialStore store(temp.path() / "items");
    fs::create_directory(store.folder());
    ::chmod(store.folder().c_str(), 0755);
    ASSERT_TRUE(store.put(kLlmKeyItem, "k").ok());
    EXPECT_EQ(mode_of(store.folder()), 0700u);
}

TEST(FileCredentialStore, RefusalsNameTheItemNeverTheSecret) {
    TempFolder temp;
    // A file where the folder should be: nothing can be saved there.
    std::ofstream(temp.path() / "items") << "x";
    FileCredentialStore blocked(temp.path() / "items");
    Status put = blocked.put(kDeciderKeyItem, "sk-very-secret");
    ASSERT_FALSE(put.ok());
    EXPECT_TRUE(put.error().message.starts_with("Could not save decider.api_key in the credential store: "))
        << put.error().message;
    EXPECT_EQ(put.error().message.find("sk-very-secret"), std::string::npos);

    // An item that is not a regular file cannot be read.
    FileCredentialStore store(temp.path() / "store");
    ASSERT_TRUE(store.put(kSeatTokenItem, "t").ok());
    fs::create_directory(store.folder() / "llm.api_key.item");
    Result<std::optional<std::string>> got = store.get(kLlmKeyItem);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "Could not read llm.api_key from the credential store: it is not a regular file");

    // A link planted as an item is not followed.
    std::ofstream(temp.path() / "elsewhere") << "planted";
    fs::create_symlink(temp.path() / "elsewhere", store.folder() / "decider.api_key.item");
    got = store.get(kDeciderKeyItem);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().message.starts_with("Could not read decider.api_key from the credential store: "));

    EXPECT_EQ(store.put("../escape", "x").error().message, "\"../escape\" is not a credential store item name");
    EXPECT_EQ(store.get("a/b").error().message, "\"a/b\" is not a credential store item name");
}

TEST(MemoryCredentialStore, FailsWhenToldTo) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.put(kDeciderKeyItem, "k1").ok());
    store.fail_get("The credential store is locked");
    EXPECT_EQ(store.get(kDeciderKeyItem).error().message, "The credential store is locked");
    store.fail_get("");
    EXPECT_EQ(must_get(store, kDeciderKeyItem), "k1");
    store.fail_put("no put");
    EXPECT_EQ(store.put(kDeciderKeyItem, "k2").error().message, "no put");
    store.fail_remove("no remove");
    EXPECT_EQ(store.remove(kDeciderKeyItem).error().message, "no remove");
    EXPECT_EQ(store.items(), (std::map<std::string, std::string>{{"decider.api_key", "k1"}}));
    EXPECT_EQ(store.writes(), 3);
}

} // namespace
} // namespace omba::config
