#include <gtest/gtest.h>

#include "domaindb/database_builder.h"
#include "domaindb/device_db.h"
#include "domaindb/tests/fixtures.h"

namespace omba::domaindb {
namespace {

// A path row must keep its path: one that a URL split would not keep would
// apply the row's categories to every URL of the host.
TEST(DatabaseBuilder, RefusesAPathRowWhosePathASplitDoesNotKeep) {
    struct Case {
        const char* desc;
        const char* path;
        std::string error;
    };
    const Case cases[] = {
        {"another authority", "a://other.test/x", "not a URL path of example.test: `a://other.test/x`"},
        {"the same host again", "x://example.test/videos", "not a URL path of example.test: `x://example.test/videos`"},
        {"a scheme in the query", "search?u=https://x.test",
         "not a URL path of example.test: `search?u=https://x.test`"},
        {"only a query", "?page=1", "not a URL path of example.test: `?page=1`"},
        {"only a fragment", "/#top", "not a URL path of example.test: `/#top`"},
    };
    for (const Case& c : cases) {
        DatabaseBuilder builder;
        Status status = builder.add_path_row("example.test", c.path, 0x8000);
        ASSERT_FALSE(status.ok()) << c.desc;
        EXPECT_EQ(status.error().message, c.error) << c.desc;
        EXPECT_EQ(builder.path_row_count(), 0u) << c.desc;
    }
}

TEST(DatabaseBuilder, StoresPathRowsInTheFormOfAUrlPath) {
    struct Case {
        const char* desc;
        const char* path;
        const char* url;
        std::optional<std::string> row_path;
    };
    const Case cases[] = {
        {"plain", "videos", "https://example.test/videos/1", "videos"},
        {"slashes and case", "/Videos/", "https://example.test/videos", "videos"},
        {"a query is cut", "videos?list=1", "https://example.test/videos", "videos"},
        {"the whole host", "", "https://example.test/anything", ""},
        {"the whole host, written as a slash", "/", "https://example.test/anything", ""},
    };
    for (const Case& c : cases) {
        DatabaseBuilder builder;
        Status status = builder.add_path_row("Example.TEST", c.path, 0x8000);
        ASSERT_TRUE(status.ok()) << c.desc << ": " << status.error().message;
        DeviceDb db = testing::must_parse(must(builder.build()));
        auto hit = db.lookup_url(c.url);
        ASSERT_TRUE(hit.has_value()) << c.desc;
        EXPECT_EQ(hit->path, c.row_path) << c.desc;
        EXPECT_EQ(hit->categories.names(), "video") << c.desc;
        // Only a row for the whole host reaches a path it does not name.
        EXPECT_EQ(db.lookup_url("https://example.test/other").has_value(), c.row_path == "") << c.desc;
    }
}

// The reader refuses a header that is not UTF-8: such a file is never made.
TEST(DatabaseBuilder, RefusesHeaderTextsThatAreNotUtf8) {
    struct Case {
        const char* desc;
        void (*spoil)(DatabaseBuilder&);
        std::string error;
    };
    const Case cases[] = {
        {"tier", [](DatabaseBuilder& b) { b.set_tier("caf\xe9"); }, "the tier is not UTF-8"},
        {"built_at", [](DatabaseBuilder& b) { b.set_built_at("\xff"); }, "the built_at is not UTF-8"},
        {"a source",
         [](DatabaseBuilder& b) {
             b.add_source(SourceNote{"k", "n\xc0", "l", "h"});
         },
         "the source list is not UTF-8"},
    };
    for (const Case& c : cases) {
        DatabaseBuilder builder;
        ASSERT_TRUE(builder.add_host("example.test", 1).ok());
        c.spoil(builder);
        auto built = builder.build();
        ASSERT_FALSE(built.ok()) << c.desc;
        EXPECT_EQ(built.error().message, c.error) << c.desc;
    }
}

} // namespace
} // namespace omba::domaindb
