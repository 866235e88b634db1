#include "davidudu/dns/host_decision.h"

#include <gtest/gtest.h>

#include "davidudu/dns/tests/fixtures.h"

namespace omba::dns {
namespace {

using namespace testing;
using domaindb::Basis;
using domaindb::DomainAction;

TEST(DecideHost, ListsDecideByTheMostSpecificLevel) {
    domaindb::Policy policy({}, {}, {"both.test", "blocked.test"}, {"both.test", "open.blocked.test"});
    struct Case {
        const char* host;
        DomainAction action;
        Basis basis;
    };
    std::vector<Case> cases = {
        {"both.test", DomainAction::Block, Basis::BlockList},
        {"x.both.test", DomainAction::Block, Basis::BlockList},
        {"blocked.test", DomainAction::Block, Basis::BlockList},
        {"a.open.blocked.test", DomainAction::Allow, Basis::AllowList},
        {"other.blocked.test", DomainAction::Block, Basis::BlockList},
        {"unlisted.test", DomainAction::Allow, Basis::Unknown},
        {"WWW.Blocked.Test.", DomainAction::Block, Basis::BlockList},
    };
    for (const Case& c : cases) {
        domaindb::Decision decision = decide_host(policy, nullptr, c.host);
        EXPECT_EQ(decision.action, c.action) << c.host;
        EXPECT_EQ(decision.basis, c.basis) << c.host;
        EXPECT_FALSE(decision.category.has_value());
        EXPECT_TRUE(decision.categories.empty());
    }
}

TEST(DecideHost, DatabaseCategoriesAgainstTheMasks) {
    auto db = make_db({{"mixed.test", CategorySet::of(Category::Adult) | CategorySet::of(Category::Social)},
                       {"bare.test", CategorySet()}});
    auto social = CategorySet::of(Category::Social);
    auto adult = CategorySet::of(Category::Adult);
    struct Case {
        CategorySet block, quiet;
        DomainAction action;
        std::optional<Category> category;
    };
    std::vector<Case> cases = {
        {social, {}, DomainAction::Block, Category::Social},
        {{}, adult, DomainAction::BlockQuietly, Category::Adult},
        {{}, {}, DomainAction::Allow, Category::Adult},
        {social, adult, DomainAction::Block, Category::Social},
    };
    for (const Case& c : cases) {
        domaindb::Policy policy(c.block, c.quiet, {}, {});
        domaindb::Decision decision = decide_host(policy, db.get(), "www.sub.mixed.test");
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.basis, Basis::Database);
        EXPECT_EQ(decision.category, c.category);
        EXPECT_EQ(decision.categories, adult | social);
    }
    domaindb::Policy policy(social, {}, {}, {});
    domaindb::Decision bare = decide_host(policy, db.get(), "bare.test");
    EXPECT_EQ(bare.basis, Basis::Database);
    EXPECT_FALSE(bare.category.has_value());
    // Only where a label starts.
    EXPECT_EQ(decide_host(policy, db.get(), "notmixed.test").basis, Basis::Unknown);
    // Without a database nothing is decided by categories.
    EXPECT_EQ(decide_host(policy, nullptr, "mixed.test").basis, Basis::Unknown);
}

TEST(DecideHost, TextsThatAreNotHostsAreAllowedUnknown) {
    auto db = make_db({{"bad.test", CategorySet::of(Category::Adult)}});
    domaindb::Policy policy(CategorySet::of(Category::Adult), {}, {"bad.test"}, {});
    domaindb::Decision decision = decide_host(policy, db.get(), "bad .test");
    EXPECT_EQ(decision.action, DomainAction::Allow);
    EXPECT_EQ(decision.basis, Basis::Unknown);
    EXPECT_EQ(decision.host, "bad .test");
}

TEST(DecideHost, NamesTheCanonicalFormRefusesAreWeighedAgainstTheLists) {
    auto db = make_db({{"bad.test", CategorySet::of(Category::Adult)}});
    domaindb::Policy policy(CategorySet::of(Category::Adult), {}, {"bad.test"}, {"open.bad.test"});
    struct Case {
        const char* desc;
        std::string host;
        DomainAction action;
        Basis basis;
    };
    const Case cases[] = {
        {"a blank in a label", "a b.bad.test", DomainAction::Block, Basis::BlockList},
        {"a wildcard label", "*.bad.test", DomainAction::Block, Basis::BlockList},
        {"a NUL byte", std::string("a\0b.bad.test", 12), DomainAction::Block, Basis::BlockList},
        {"upper case and a trailing dot", "A B.BAD.Test.", DomainAction::Block, Basis::BlockList},
        {"under the allowed subdomain", "x y.open.bad.test", DomainAction::Allow, Basis::AllowList},
        {"the blank splits no label", "bad .test", DomainAction::Allow, Basis::Unknown},
        {"only the same letters at the end", "a b.notbad.test", DomainAction::Allow, Basis::Unknown},
    };
    for (const Case& c : cases) {
        domaindb::Decision decision = decide_host(policy, db.get(), c.host);
        EXPECT_EQ(decision.action, c.action) << c.desc;
        EXPECT_EQ(decision.basis, c.basis) << c.desc;
    }
}

} // namespace
} // namespace omba::dns
