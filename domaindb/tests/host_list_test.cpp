#include <gtest/gtest.h>

#include "domaindb/device_db.h"
#include "domaindb/host_list.h"
#include "domaindb/tests/fixtures.h"

namespace omba::domaindb {
namespace {

TEST(HostList, ReadsHostsAndPathRows) {
    DatabaseBuilder builder;
    Status status = read_host_list("# a comment\n"
                                   "\n"
                                   "Example.TEST\tnews\n"
                                   "www.casino.test\tgambling, adult\r\n"
                                   "casino.test\tvideo\n"
                                   "example.test/Videos/\tvideo\n"
                                   "   \n",
                                   builder);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(builder.host_count(), 2u);
    DeviceDb db = testing::must_parse(must(builder.build()));
    EXPECT_EQ(db.header().domains, 2u);
    EXPECT_EQ(db.header().path_rows, 1u);
    // A host listed twice keeps the union of its categories.
    EXPECT_EQ(db.lookup_host("casino.test")->categories.names(), "adult,gambling,video");
    auto hit = db.lookup_url("https://example.test/videos/1");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->path, "videos");
    EXPECT_EQ(hit->categories.names(), "video,news");
}

TEST(HostList, RefusesBadLinesWithTheirNumber) {
    struct Case {
        const char* desc;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"no tab", "example.test news", "line 1: expected `host<TAB>categories`"},
        {"an unknown category", "# c\nexample.test\tnews,Adult", "line 2: unknown category `Adult`"},
        {"no categories", "example.test\t , ", "line 1: no categories"},
        {"a host and a tab", "example.test\t\r\n", "line 1: no categories"},
        {"a path that names another host", "example.test/a://other.test\tnews",
         "line 1: not a URL path of example.test: `a://other.test`"},
        {"a bad host in a URL", "https://exa mple.test/x\tnews", "line 1: not a host: `exa mple.test`"},
        {"not a host", "ok.test\tnews\nexa mple.test\tnews", "line 2: not a host: `exa mple.test`"},
        {"a path row on a bad host", "bad%.test/x\tnews", "line 1: not a host: `bad%.test`"},
    };
    for (const Case& c : cases) {
        DatabaseBuilder builder;
        Status status = read_host_list(c.text, builder);
        ASSERT_FALSE(status.ok()) << c.desc;
        EXPECT_EQ(status.error().message, c.error) << c.desc;
    }
}

} // namespace
} // namespace omba::domaindb
