#include <gtest/gtest.h>

#include "domaindb/policy.h"
#include "domaindb/tests/fixtures.h"

namespace omba::domaindb {
namespace {

CategorySet set_of(std::initializer_list<Category> categories) {
    CategorySet set;
    for (Category c : categories)
        set.insert(c);
    return set;
}

TEST(PolicyListHost, Cases) {
    struct Case {
        const char* desc;
        std::string entry;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"a wildcard", "*.example.test", "example.test"},
        {"two wildcards", "*.*.example.test", "example.test"},
        {"plain", "example.test", "example.test"},
        {"upper case and a trailing dot", "EXAMPLE.TEST.", "example.test"},
        {"a full URL", "https://user@Example.TEST:8443/some/page?q=1#x", "example.test"},
        {"white space around", "  *.example.test \t", "example.test"},
        {"www is dropped", "www.example.test", "example.test"},
        {"a space inside", "exa mple.test", std::nullopt},
        {"empty", "", std::nullopt},
        {"a bare wildcard", "*.", std::nullopt},
        {"a wildcard in the middle", "a.*.test", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(policy::list_host(c.entry), c.expected) << c.desc;
}

TEST(PolicyRejected, ListsUnusableEntriesAsTyped) {
    std::vector<std::string> entries = {"ok.test", " not a host ", "*.fine.test", "", "bad%.test"};
    EXPECT_EQ(Policy::rejected(entries), (std::vector<std::string>{" not a host ", "", "bad%.test"}));
}

struct Expected {
    std::string host;
    std::optional<std::string> matched;
    std::optional<std::string> path;
    CategorySet categories;
    DomainAction action;
    Basis basis;
    std::optional<Category> category;
};

void expect_decision(const Decision& d, const Expected& e, const char* desc) {
    EXPECT_EQ(d.host, e.host) << desc;
    EXPECT_EQ(d.matched, e.matched) << desc;
    EXPECT_EQ(d.path, e.path) << desc;
    EXPECT_EQ(d.categories, e.categories) << desc;
    EXPECT_EQ(d.action, e.action) << desc;
    EXPECT_EQ(d.basis, e.basis) << desc;
    EXPECT_EQ(d.category, e.category) << desc;
}

TEST(PolicyDecide, ListsDecideBeforeTheDatabase) {
    struct Case {
        const char* desc;
        std::vector<std::string> block;
        std::vector<std::string> allow;
        std::string url;
        Expected expected;
    };
    const CategorySet none;
    const Case cases[] = {
        {"a wildcard entry blocks the domain",
         {"*.example.test"},
         {},
         "https://example.test/",
         {"example.test", "example.test", std::nullopt, none, DomainAction::Block, Basis::BlockList, std::nullopt}},
        {"and every subdomain",
         {"example.test"},
         {},
         "a.b.example.test/x",
         {"a.b.example.test", "example.test", std::nullopt, none, DomainAction::Block, Basis::BlockList, std::nullopt}},
        {"an entry written in capitals",
         {"EXAMPLE.TEST."},
         {},
         "sub.example.test",
         {"sub.example.test", "example.test", std::nullopt, none, DomainAction::Block, Basis::BlockList, std::nullopt}},
        {"a URL as entry",
         {"https://Example.TEST/page?x"},
         {},
         "example.test/other",
         {"example.test", "example.test", std::nullopt, none, DomainAction::Block, Basis::BlockList, std::nullopt}},
        {"the same host in both lists blocks",
         {"example.test"},
         {"example.test"},
         "example.test",
         {"example.test", "example.test", std::nullopt, none, DomainAction::Block, Basis::BlockList, std::nullopt}},
        {"a more specific allow wins",
         {"example.test"},
         {"a.example.test"},
         "x.a.example.test",
         {"x.a.example.test", "a.example.test", std::nullopt, none, DomainAction::Allow, Basis::AllowList,
          std::nullopt}},
        {"the allow entry itself",
         {"example.test"},
         {"a.example.test"},
         "a.example.test",
         {"a.example.test", "a.example.test", std::nullopt, none, DomainAction::Allow, Basis::AllowList, std::nullopt}},
        {"a sibling stays blocked",
         {"example.test"},
         {"a.example.test"},
         "b.example.test",
         {"b.example.test", "example.test", std::nullopt, none, DomainAction::Block, Basis::BlockList, std::nullopt}},
        {"a host the rules refuse",
         {"example.test"},
         {},
         "exa mple.test/x",
         {"exa mple.test/x", std::nullopt, std::nullopt, none, DomainAction::Allow, Basis::Unknown, std::nullopt}},
        {"nothing at all",
         {},
         {},
         "https://example.test/",
         {"example.test", std::nullopt, std::nullopt, none, DomainAction::Allow, Basis::Unknown, std::nullopt}},
        {"an unusable entry is dropped",
         {"not a host"},
         {},
         "example.test",
         {"example.test", std::nullopt, std::nullopt, none, DomainAction::Allow, Basis::Unknown, std::nullopt}},
    };
    for (const Case& c : cases) {
        Policy policy(set_of({Category::Adult}), CategorySet(), c.block, c.allow);
        expect_decision(policy.decide_url(nullptr, c.url), c.expected, c.desc);
    }
}

TEST(PolicyDecide, DatabaseCategoriesAgainstTheMasks) {
    DeviceDb db = testing::must_parse(testing::database(
        {{"both.test", 0x1 | 0x4}, {"news.test", 0x100000}, {"plain.test", 0}}, "news.test\tsports\t4\n"));
    const CategorySet adult_gambling = set_of({Category::Adult, Category::Gambling});
    struct Case {
        const char* desc;
        CategorySet block;
        CategorySet quiet;
        std::string url;
        Expected expected;
    };
    const Case cases[] = {
        {"the blocked category decides",
         set_of({Category::Gambling}),
         CategorySet(),
         "both.test",
         {"both.test", "both.test", std::nullopt, adult_gambling, DomainAction::Block, Basis::Database,
          Category::Gambling}},
        {"empty masks allow with the lowest category",
         CategorySet(),
         CategorySet(),
         "www.both.test/",
         {"both.test", "both.test", std::nullopt, adult_gambling, DomainAction::Allow, Basis::Database,
          Category::Adult}},
        {"the lowest shared category",
         adult_gambling,
         CategorySet(),
         "x.both.test",
         {"x.both.test", "both.test", std::nullopt, adult_gambling, DomainAction::Block, Basis::Database,
          Category::Adult}},
        {"quiet blocking",
         CategorySet(),
         set_of({Category::Gambling}),
         "both.test",
         {"both.test", "both.test", std::nullopt, adult_gambling, DomainAction::BlockQuietly, Basis::Database,
          Category::Gambling}},
        {"a category in both masks blocks",
         set_of({Category::Gambling}),
         set_of({Category::Gambling}),
         "both.test",
         {"both.test", "both.test", std::nullopt, adult_gambling, DomainAction::Block, Basis::Database,
          Category::Gambling}},
        {"a path row decides with its path",
         set_of({Category::Gambling}),
         CategorySet(),
         "news.test/sports/1",
         {"news.test", "news.test", "sports", set_of({Category::Gambling, Category::News}), DomainAction::Block,
          Basis::Database, Category::Gambling}},
        {"an entry without categories",
         set_of({Category::Adult}),
         CategorySet(),
         "plain.test",
         {"plain.test", "plain.test", std::nullopt, CategorySet(), DomainAction::Allow, Basis::Database, std::nullopt}},
        {"not in the database",
         set_of({Category::Adult}),
         CategorySet(),
         "other.test",
         {"other.test", std::nullopt, std::nullopt, CategorySet(), DomainAction::Allow, Basis::Unknown, std::nullopt}},
    };
    for (const Case& c : cases) {
        Policy policy(c.block, c.quiet, {}, {});
        expect_decision(policy.decide_url(&db, c.url), c.expected, c.desc);
    }
}

TEST(PolicyDecision, Labels) {
    Policy policy(set_of({Category::Adult}), CategorySet(), {"blocked.test"}, {"allowed.test"});
    DeviceDb db = testing::must_parse(testing::database({{"news.test", 0x100000}}));
    struct Case {
        const char* desc;
        std::string url;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"a block-list decision", "blocked.test", "blocklist"},
        {"an allow-list decision", "allowed.test", std::nullopt},
        {"a database decision that allows", "news.test", "news"},
        {"an unknown decision", "unknown.test", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(policy.decide_url(&db, c.url).label(), c.label) << c.desc;
}

TEST(PolicyDecision, WrittenForms) {
    EXPECT_EQ(action_name(DomainAction::Allow), "allow");
    EXPECT_EQ(action_name(DomainAction::Block), "block");
    EXPECT_EQ(action_name(DomainAction::BlockQuietly), "block_quietly");
    EXPECT_EQ(basis_name(Basis::BlockList), "blocklist");
    EXPECT_EQ(basis_name(Basis::AllowList), "allowlist");
    EXPECT_EQ(basis_name(Basis::Database), "database");
    EXPECT_EQ(basis_name(Basis::Unknown), "unknown");
}

TEST(PolicyLists, MostSpecificFirst) {
    Policy policy(CategorySet(), CategorySet(), {"test", "b.a.test"}, {"a.test"});
    struct Case {
        const char* desc;
        std::string host;
        std::optional<std::string> matched;
        std::optional<Basis> basis;
    };
    const Case cases[] = {
        {"deepest block", "c.b.a.test", "b.a.test", Basis::BlockList},
        {"middle allow", "x.a.test", "a.test", Basis::AllowList},
        {"top-level block", "other.test", "test", Basis::BlockList},
        {"nothing", "example.org", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Decision> d = policy.lists(c.host);
        ASSERT_EQ(d.has_value(), c.basis.has_value()) << c.desc;
        if (!d)
            continue;
        EXPECT_EQ(d->matched, c.matched) << c.desc;
        EXPECT_EQ(d->basis, *c.basis) << c.desc;
        EXPECT_EQ(d->host, c.host) << c.desc;
    }
}

} // namespace
} // namespace omba::domaindb
