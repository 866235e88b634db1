#include "duvire/mirel/assets.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "duvire/mirel/tests/full_folder.h"
#include "duvire/mirel/tests/package_fixture.h"

namespace omba::mirel::assets {
namespace {

using testing::Hub;
using testing::read_bytes;
using testing::RecordedProgress;
using testing::TestPackage;
using testing::write_bytes;

constexpr const char* kCouldNotSave = "Could not save the model. Check free storage and retry.";
constexpr const char* kInterrupted = "Download interrupted. Check your connection and resume the download.";
constexpr const char* kVerificationFailed =
    "Model verification failed. Resume the download in Settings → Decision model.";

class InstallTest : public ::testing::Test {
protected:
    InstallTest() : test(hub.address(), hub.ca_file()) {}

    std::filesystem::path folder() const { return dir / test.package.id; }
    std::filesystem::path file(size_t index) const { return folder() / test.package.assets[index].name; }
    std::filesystem::path partial(size_t index) const { return file(index).string() + ".part"; }
    std::vector<uint8_t> head_of(size_t index, size_t bytes) const {
        return {test.contents[index].begin(), test.contents[index].begin() + static_cast<ptrdiff_t>(bytes)};
    }

    Status install() { return test.package.install(dir.path(), progress); }

    void expect_installed(const char* desc) {
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(read_bytes(file(i)), test.contents[i]) << desc << ": " << test.package.assets[i].name;
            EXPECT_FALSE(std::filesystem::exists(partial(i))) << desc << ": no partial file is left";
        }
    }

    /// The Range header of each request, "" for none, in order.
    std::vector<std::string> ranges() const {
        std::vector<std::string> seen;
        for (const json::Value& request : hub.requests()) {
            const json::Value* range = request.as_object().find("range");
            seen.push_back(range != nullptr && range->is_string() ? range->as_string() : "");
        }
        return seen;
    }

    Hub hub;
    TestPackage test;
    io::testing::TestFolder dir;
    RecordedProgress progress;
};

TEST_F(InstallTest, AFreshInstallDownloadsEachFileOnceAndReportsAsItGoes) {
    test.serve(hub);
    Status installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    expect_installed("fresh");
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "", "", ""}));
    for (size_t i = 0; i < 4; ++i) {
        struct stat info {};
        ASSERT_EQ(::stat(file(i).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << test.package.assets[i].name;
    }
    const uint64_t total = test.package.total();
    ASSERT_FALSE(progress.reports.empty());
    uint64_t last = 0;
    for (const auto& [done, all] : progress.reports) {
        EXPECT_EQ(all, total);
        EXPECT_GE(done, last) << "progress never goes back";
        last = done;
    }
    EXPECT_EQ(progress.reports.back().first, total);
    // Four completions, and the 4.5 MB file reported at least once on the way
    // (every 2 MiB) but not more often than that allows.
    EXPECT_GE(progress.reports.size(), 5u);
    EXPECT_LE(progress.reports.size(), 4u + 2u);
}

TEST_F(InstallTest, ACompletePackageSendsNoRequestAndReportsEachFile) {
    test.serve(hub);
    ASSERT_TRUE(install().ok());
    hub.clear_requests();
    progress.reports.clear();
    Status again = install();
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(hub.requests().empty()) << "nothing is downloaded";
    uint64_t done = 0;
    std::vector<std::pair<uint64_t, uint64_t>> expected;
    for (const Asset& asset : test.package.assets)
        expected.emplace_back(done += asset.size, test.package.total());
    EXPECT_EQ(progress.reports, expected);
}

TEST_F(InstallTest, PartialFilesResumeWithARangeRequest) {
    test.serve(hub);
    std::filesystem::create_directories(folder());
    write_bytes(partial(2), head_of(2, 1'234'567));
    write_bytes(partial(0), test.contents[0]); // already whole: moved without a request
    Status installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    expect_installed("resumed");
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1234567-", ""}));
}

TEST_F(InstallTest, AServerIgnoringTheRangeRestartsTheFile) {
    test.serve(hub);
    hub.route(test.path_of(1), test.original(1), "ignore");
    std::filesystem::create_directories(folder());
    // Bytes that are not the file's: a restart from byte 0 overwrites them.
    write_bytes(partial(1), std::vector<uint8_t>(5'000, 0xab));
    Status installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    expect_installed("restarted");
    EXPECT_EQ(ranges()[1], "bytes=5000-");
}

TEST_F(InstallTest, RefusedAnswersStopTheInstallAndKeepWhatIsThere) {
    const struct {
        const char* desc;
        std::string mode;
        size_t held; // bytes of the third file already in its partial file
        const char* error;
        bool partial_kept;
    } cases[] = {
        {"a Content-Range with another start", "wrong_start", 1000, kInterrupted, true},
        {"a Content-Range with another total", "wrong_total", 1000, kInterrupted, true},
        {"an error status", "status:404", 0, kInterrupted, false},
        {"an unexpected status", "status:204", 0, kInterrupted, false},
        {"a redirect to http", "redirect:http://127.0.0.1:9/file", 0, kInterrupted, false},
        {"a redirect to itself", "redirect:" + hub.address() + test.path_of(2), 0, kInterrupted, false},
        {"a body one byte too long", "extra:1", 0, kVerificationFailed, false},
        {"a body much too long after a resume", "extra:400000", 4000, kVerificationFailed, false},
    };
    for (const auto& c : cases) {
        const io::testing::TestFolder fresh;
        hub.clear_routes();
        test.serve(hub);
        hub.route(test.path_of(2), test.original(2), c.mode);
        const std::filesystem::path part = fresh / test.package.id / (test.package.assets[2].name + ".part");
        if (c.held > 0) {
            std::filesystem::create_directories(fresh / test.package.id);
            write_bytes(part, head_of(2, c.held));
        }
        Status installed = test.package.install(fresh.path(), progress);
        ASSERT_FALSE(installed.ok()) << c.desc;
        EXPECT_EQ(installed.error().message, c.error) << c.desc;
        EXPECT_EQ(read_bytes(fresh / test.package.id / test.package.assets[1].name), test.contents[1])
            << c.desc << ": the files before stay installed";
        EXPECT_FALSE(std::filesystem::exists(fresh / test.package.id / test.package.assets[3].name))
            << c.desc << ": the install stops at the failing file";
        EXPECT_FALSE(std::filesystem::exists(fresh / test.package.id / test.package.assets[2].name)) << c.desc;
        if (c.partial_kept) {
            EXPECT_EQ(read_bytes(part), head_of(2, c.held)) << c.desc << ": the partial file is untouched";
        } else {
            EXPECT_FALSE(std::filesystem::exists(part) && std::filesystem::file_size(part) > 0)
                << c.desc << ": nothing wrong is kept";
        }
    }
}

TEST_F(InstallTest, ACutDownloadKeepsItsBytesForTheNextAttempt) {
    test.serve(hub);
    hub.route(test.path_of(2), test.original(2), "cut:700000");
    Status first = install();
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message, kInterrupted);
    EXPECT_EQ(read_bytes(partial(2)), head_of(2, 700'000));

    hub.route(test.path_of(2), test.original(2));
    hub.clear_requests();
    Status second = install();
    ASSERT_TRUE(second.ok()) << second.error().message;
    expect_installed("after the cut");
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=700000-", ""}));
}

TEST_F(InstallTest, ARedirectToAnotherHttpsAddressIsFollowed) {
    test.serve(hub);
    hub.route("/mirror/embedding.data", test.original(3));
    hub.route(test.path_of(3), test.original(3), "redirect:" + hub.address() + "/mirror/embedding.data");
    Status installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    expect_installed("redirected");
}

TEST_F(InstallTest, AFileThatDoesNotMatchItsDigestIsDeleted) {
    test.serve(hub);
    std::vector<uint8_t> wrong = test.contents[1];
    wrong[17] ^= 1;
    write_bytes(test.originals / "wrong", wrong);
    hub.route(test.path_of(1), test.originals / "wrong");
    Status installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, kVerificationFailed);
    EXPECT_FALSE(std::filesystem::exists(partial(1)));
    EXPECT_FALSE(std::filesystem::exists(file(1)));
}

TEST_F(InstallTest, AFinalFileReplacedByALinkIsDownloadedAgain) {
    test.serve(hub);
    ASSERT_TRUE(install().ok());
    const std::filesystem::path elsewhere = test.originals / "copy";
    write_bytes(elsewhere, test.contents[1]);
    std::filesystem::remove(file(1));
    std::filesystem::create_symlink(elsewhere, file(1));
    hub.clear_requests();
    Status installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_FALSE(std::filesystem::is_symlink(file(1)));
    expect_installed("relinked");
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(read_bytes(elsewhere), test.contents[1]) << "the link's target is untouched";
}

TEST_F(InstallTest, LinksAndOddFilesAtThePartialNameAreNotFollowed) {
    test.serve(hub);
    std::filesystem::create_directories(folder());
    const std::filesystem::path target = test.originals / "target";
    write_bytes(target, std::vector<uint8_t>{1, 2, 3});
    const struct {
        const char* desc;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a small file", [&] { std::filesystem::create_symlink(target, partial(1)); }},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(test.originals / "absent", partial(1)); }},
        {"a folder", [&] { std::filesystem::create_directory(partial(1)); }},
        {"a partial file larger than the file", [&] { write_bytes(partial(1), std::vector<uint8_t>(70'002, 0)); }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(partial(1));
        c.plant();
        hub.clear_requests();
        Status installed = install();
        ASSERT_FALSE(installed.ok()) << c.desc;
        EXPECT_EQ(installed.error().message, kCouldNotSave) << c.desc;
        EXPECT_EQ(read_bytes(target), (std::vector<uint8_t>{1, 2, 3})) << c.desc << ": the target is unchanged";
        EXPECT_FALSE(std::filesystem::exists(test.originals / "absent")) << c.desc << ": nothing made at the target";
        for (const json::Value& request : hub.requests())
            EXPECT_NE(request.as_object().find("path")->as_string(), test.path_of(1))
                << c.desc << ": refused before asking";
    }
}

TEST_F(InstallTest, APackageFolderThatIsNoFolderIsRefused) {
    test.serve(hub);
    write_bytes(folder(), std::vector<uint8_t>{0});
    Status installed = install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, kCouldNotSave);

    const io::testing::TestFolder other;
    std::filesystem::create_directory(other / "real");
    std::filesystem::create_directory_symlink(other / "real", other / test.package.id);
    Status linked = test.package.install(other.path(), progress);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().message, kCouldNotSave);
    EXPECT_TRUE(std::filesystem::is_empty(other / "real"));
}

TEST_F(InstallTest, AnUnreachableHubIsAnInterruption) {
    TestPackage unreachable("https://127.0.0.1:1", hub.ca_file());
    Status installed = unreachable.package.install(dir.path(), progress);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, kInterrupted);
}

} // namespace
} // namespace omba::mirel::assets

namespace omba::mirel::assets {
namespace {

TEST_F(InstallTest, AFullFolderStopsTheInstallWithTheSaveText) {
    testing::FullFolder full(1'000'000); // the third file is 4.5 MB
    if (!full.mounted())
        GTEST_SKIP() << "a small filesystem needs root to mount";
    test.serve(hub);
    Status installed = test.package.install(full.path(), progress);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message, kCouldNotSave);
    EXPECT_EQ(read_bytes(full.path() / test.package.id / test.package.assets[1].name), test.contents[1])
        << "the files before stay installed";
}

} // namespace
} // namespace omba::mirel::assets
