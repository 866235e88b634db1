#include <gtest/gtest.h>

#include "domaindb/device_db.h"
#include "domaindb/tests/fixtures.h"

namespace omba::domaindb {
namespace {

constexpr uint64_t kAdult = 0x1;
constexpr uint64_t kMixedAdult = 0x2;
constexpr uint64_t kGambling = 0x4;
constexpr uint64_t kVideo = 0x8000;
constexpr uint64_t kNews = 0x100000;

struct Expect {
    std::string matched;
    std::optional<std::string> path;
    uint32_t categories;
};

void expect_hit(const std::optional<DomainHit>& hit, const std::optional<Expect>& expected, const char* desc) {
    ASSERT_EQ(hit.has_value(), expected.has_value()) << desc;
    if (!hit)
        return;
    EXPECT_EQ(hit->matched, expected->matched) << desc;
    EXPECT_EQ(hit->path, expected->path) << desc;
    EXPECT_EQ(hit->categories.bits(), expected->categories) << desc;
}

TEST(LookupHost, MostSpecificEntryOnALabelBoundary) {
    DeviceDb db = testing::must_parse(testing::database(
        {{"example.test", kNews}, {"mail.example.test", kGambling}, {"both.test", kAdult | kMixedAdult}}));
    struct Case {
        const char* desc;
        std::string host;
        std::optional<Expect> expected;
    };
    const Case cases[] = {
        {"a subdomain of the deeper entry", "a.mail.example.test", Expect{"mail.example.test", std::nullopt, 0x4}},
        {"the deeper entry itself", "mail.example.test", Expect{"mail.example.test", std::nullopt, 0x4}},
        {"another subdomain", "other.example.test", Expect{"example.test", std::nullopt, 0x100000}},
        {"the entry itself", "example.test", Expect{"example.test", std::nullopt, 0x100000}},
        {"a key prefix inside a label", "example.testing", std::nullopt},
        {"a longer first label", "xexample.test", std::nullopt},
        {"only the top label", "test", std::nullopt},
        {"the host is canonicalised", "  WWW.Mail.Example.TEST. ", Expect{"mail.example.test", std::nullopt, 0x4}},
        {"a second www goes too", "www.www.example.test", Expect{"example.test", std::nullopt, 0x100000}},
        {"not a host", "exa mple.test", std::nullopt},
        {"empty", "", std::nullopt},
        {"adult and mixed_adult both kept without path rows", "x.both.test", Expect{"both.test", std::nullopt, 0x3}},
    };
    for (const Case& c : cases)
        expect_hit(db.lookup_host(c.host), c.expected, c.desc);
}

TEST(LookupUrl, PathRowsRefineTheHost) {
    const std::string rows = "example.test\tvideos\t32768\n" // video
                             "example.test\ta\t4\n"          // gambling
                             "example.test\ta/b\t1048576\n"  // news
                             "example.test\tx/y\t4\n"
                             "example.test\tx/z\t1048576\n"
                             "test\tshared\t1\n" // adult, on the top label
                             "rowonly.test\t\t4\n"
                             "mixed.test\tadult\t1\n";
    DeviceDb db =
        testing::must_parse(testing::database({{"example.test", kNews}, {"mixed.test", kMixedAdult | kVideo}}, rows));
    struct Case {
        const char* desc;
        std::string url;
        std::optional<Expect> expected;
    };
    const Case cases[] = {
        {"the row's own path", "https://example.test/videos", Expect{"example.test", "videos", 0x108000}},
        {"below the row's path", "example.test/videos/1", Expect{"example.test", "videos", 0x108000}},
        {"a longer segment is no match", "example.test/videos2", Expect{"example.test", std::nullopt, 0x100000}},
        {"upper case in the URL", "EXAMPLE.test/Videos/", Expect{"example.test", "videos", 0x108000}},
        {"two rows: the longer path decides", "example.test/a/b/c", Expect{"example.test", "a/b", 0x100004}},
        {"equal lengths: the first row stays", "example.test/x/y", Expect{"example.test", "x/y", 0x100004}},
        {"a subdomain gets the parent's rows", "https://sub.example.test/videos",
         Expect{"example.test", "videos", 0x108000}},
        {"a row with an empty path covers the host", "rowonly.test/anything", Expect{"rowonly.test", "", 0x4}},
        {"and its subdomains", "deep.rowonly.test/", Expect{"rowonly.test", "", 0x4}},
        {"no entry and no matching row", "nothing.test/x", std::nullopt},
        {"a row on the top label", "nothing.test/shared", Expect{"test", "shared", 0x1}},
        {"adult from a row removes mixed_adult", "mixed.test/adult", Expect{"mixed.test", "adult", 0x8001}},
        {"without a matching row mixed_adult stays", "mixed.test/other", Expect{"mixed.test", std::nullopt, 0x8002}},
        {"query and fragment are dropped", "example.test/videos?x=1#y", Expect{"example.test", "videos", 0x108000}},
        {"not a URL", "example.test?videos", std::nullopt},
    };
    for (const Case& c : cases)
        expect_hit(db.lookup_url(c.url), c.expected, c.desc);
}

TEST(LookupUrl, WithoutPathRowsItIsTheHostLookup) {
    DeviceDb db = testing::must_parse(testing::database({{"example.test", kNews}, {"blogspot.com", kVideo}}));
    EXPECT_FALSE(db.has_path_rows());
    // split gives www.blogspot.com; the host lookup drops that www too.
    expect_hit(db.lookup_url("https://www.www.blogspot.de/x"), Expect{"blogspot.com", std::nullopt, 0x8000},
               "folded, then twice canonicalised");
    expect_hit(db.lookup_host("www.www.blogspot.de"), Expect{"blogspot.com", std::nullopt, 0x8000},
               "a parent domain of www.blogspot.com");
    expect_hit(db.lookup_url("https://a.example.test/videos"), Expect{"example.test", std::nullopt, 0x100000},
               "host entry");
    expect_hit(db.lookup_url("https://www.www.example.test/"), Expect{"example.test", std::nullopt, 0x100000},
               "twice canonicalised");
}

TEST(LookupMatch, BorrowedFormsAgreeWithTheOwnedOnes) {
    DeviceDb db = testing::must_parse(
        testing::database({{"example.test", kNews}, {"mail.example.test", kGambling}}, "example.test\tv\t4\n"));
    HostBuffer host_scratch;
    UrlScratch url_scratch;
    for (std::string host : {"a.mail.example.test", "example.test", "none.test", "bad host"}) {
        auto match = db.match_host(host, host_scratch);
        auto hit = db.lookup_host(host);
        ASSERT_EQ(match.has_value(), hit.has_value()) << host;
        if (match) {
            EXPECT_EQ(match->to_hit(), *hit) << host;
        }
    }
    for (std::string url : {"http://www.www.mail.example.test/v/x", "example.test/v", "none.test/v", "?"}) {
        auto match = db.match_url(url, url_scratch);
        auto hit = db.lookup_url(url);
        ASSERT_EQ(match.has_value(), hit.has_value()) << url;
        if (match) {
            EXPECT_EQ(match->to_hit(), *hit) << url;
        }
    }
}

TEST(LookupHost, EmptyDatabaseMatchesNothing) {
    DeviceDb db = testing::must_parse(testing::database({}));
    EXPECT_EQ(db.len(), 0u);
    EXPECT_FALSE(db.lookup_host("example.test").has_value());
    EXPECT_FALSE(db.lookup_url("example.test/x").has_value());
}

} // namespace
} // namespace omba::domaindb
