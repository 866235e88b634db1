#include "davidudu/dns/curated.h"

#include <gtest/gtest.h>

#include <map>

#include "base/text/white_space.h"
#include "domaindb/host.h"

namespace omba::dns {
namespace {

using domaindb::Category;
using domaindb::CategorySet;

CategorySet of(std::initializer_list<Category> categories) {
    CategorySet set;
    for (Category category : categories)
        set.insert(category);
    return set;
}

std::string compile_error(std::string_view text) {
    Result<domaindb::DeviceDb> db = compile_rules_text(text);
    return db.ok() ? std::string("ok") : db.error().message;
}

TEST(CuratedRules, TheBuiltInTextHasItsShape) {
    std::string_view text = curated_rules_text();
    EXPECT_EQ(text.size(), 7830u);
    size_t lines = 0, blank = 0, comments = 0;
    std::map<std::string, size_t> rules;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t newline = rest.find('\n');
        ASSERT_NE(newline, std::string_view::npos) << "every line ends with a line feed";
        std::string_view line = text::trim(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
        ++lines;
        if (line.empty()) {
            ++blank;
        } else if (line.starts_with('#')) {
            ++comments;
        } else {
            std::string_view after_domain = text::trim_start(line.substr(line.find(' ')));
            ++rules[std::string(after_domain.substr(0, after_domain.find(' ')))];
        }
    }
    EXPECT_EQ(lines, 101u);
    EXPECT_EQ(blank, 9u);
    EXPECT_EQ(comments, 16u);
    EXPECT_EQ(rules, (std::map<std::string, size_t>{{"mixed", 60}, {"mixed-users", 4}, {"set", 5}, {"suffix", 7}}));
}

TEST(CuratedRules, CompileToASeventySixEntryCuratedDatabase) {
    Result<domaindb::DeviceDb> db = compile_curated_rules();
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->len(), 76u);
    const domaindb::Header& header = db->header();
    EXPECT_EQ(header.format, 1u);
    EXPECT_EQ(header.tier, "curated");
    EXPECT_EQ(header.built_at, "");
    EXPECT_EQ(header.domains, 76u);
    EXPECT_EQ(header.path_rows, 0u);
    EXPECT_TRUE(header.sources.empty());
    EXPECT_EQ(header.categories, domaindb::built_in_category_names());
    EXPECT_FALSE(db->has_trailer());
    EXPECT_FALSE(db->has_path_rows());

    // Any subdomain of a mixed domain carries its categories plus mixed_adult.
    auto hit = db->lookup_host("some.user.tumblr.com");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->categories, of({Category::Social, Category::MixedAdult}));
    EXPECT_EQ(hit->matched, "tumblr.com");
    EXPECT_EQ(db->lookup_host("sukebei.nyaa.si")->categories, of({Category::Adult}));
    EXPECT_EQ(db->lookup_host("www.nyaa.si")->categories, of({Category::Piracy, Category::Anime}));
    EXPECT_EQ(db->lookup_host("anything.xxx")->categories, of({Category::Adult}));
    EXPECT_EQ(db->lookup_host("streamtape.com")->categories,
              of({Category::Filehosting, Category::Piracy, Category::MixedAdult}));
    EXPECT_FALSE(db->lookup_host("nottumblr.com").has_value()); // only where a label starts
    EXPECT_FALSE(db->lookup_host("sex.com").has_value());
}

TEST(CuratedRules, FailuresNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    std::vector<Case> cases = {
        {"# title\n\na.test set -\n", "curated line 3: `set` and `suffix` need categories"},
        {"a.test suffix\n", "curated line 1: `set` and `suffix` need categories"},
        {"a.test\n", "curated line 1: expected `domain rule categories note`"},
        {"a.test mixed Social\n", "curated line 1: unknown category `Social`"},
        {"a.test wrong Social\n", "curated line 1: unknown category `Social`"}, // category before rule
        {"a.test wrong social\n", "curated line 1: unknown rule `wrong`"},
        {"a_b..test mixed social\n", "curated line 1: bad domain `a_b..test`"},
        {"\r\n# c\r\nb.test allow\r\nc.test mixed\r\nd.test set nope note\r\n",
         "curated line 5: unknown category `nope`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compile_error(c.text), c.error) << c.text;
}

TEST(CuratedRules, RowsCombineAsWritten) {
    Result<domaindb::DeviceDb> db = compile_rules_text("a.test mixed social,chat a note with words\n"
                                                       "b.test mixed-users\n"
                                                       "www.c.test set news\n"
                                                       "c.test set adult the later row loses\n"
                                                       "d.test allow - nothing is added\n"
                                                       "e.test set ,video,-, note\n");
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->len(), 4u);
    EXPECT_EQ(db->lookup_host("a.test")->categories, of({Category::Social, Category::Chat, Category::MixedAdult}));
    EXPECT_EQ(db->lookup_host("x.b.test")->categories, of({Category::MixedAdult}));
    EXPECT_EQ(db->lookup_host("c.test")->categories, of({Category::News}));
    EXPECT_FALSE(db->lookup_host("d.test").has_value());
    EXPECT_EQ(db->lookup_host("e.test")->categories, of({Category::Video}));
}

} // namespace
} // namespace omba::dns
