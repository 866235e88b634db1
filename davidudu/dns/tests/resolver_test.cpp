#include "davidudu/dns/resolver.h"

#include <gtest/gtest.h>

#include "davidudu/dns/tests/fixtures.h"
#include "davidudu/dns/tests/peers.h"

namespace omba::dns {
namespace {

using namespace testing;

class ResolverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_upstream = new FakeUpstream(); }
    static void TearDownTestSuite() {
        delete s_upstream;
        s_upstream = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_upstream->ok()) << "the Python upstream did not start"; }

    Upstreams loopback() const { return Upstreams{{s_upstream->address()}, {}}; }
    std::unique_ptr<Resolver> resolver(std::shared_ptr<const DomainFilter> filter) const {
        return std::make_unique<Resolver>(std::move(filter), loopback(), test_settings());
    }
    static Message ask(const Resolver& resolver, std::string_view name, uint16_t qtype = wire::kTypeA) {
        std::optional<Message> answer = resolver.answer(make_query(name, qtype));
        return answer ? *answer : Message();
    }
    // What became of a query: "forwarded", "blocked", "nxdomain", "servfail"
    // or "rewritten to {target}".
    static std::string outcome(const Resolver& resolver, std::string_view name) {
        Message answer = ask(resolver, name);
        std::vector<std::string> data = answer_data(answer);
        if (!data.empty() && data[0].starts_with("cname "))
            return "rewritten to " + data[0].substr(6);
        if (rcode_of(answer) == wire::kNxDomain)
            return "nxdomain";
        if (rcode_of(answer) == wire::kServFail)
            return "servfail";
        if (data.size() == 1 && data[0] == "0.0.0.0")
            return "blocked";
        if (data.size() == 1 && data[0] == "192.0.2.1")
            return "forwarded";
        return "unexpected answer";
    }

    static FakeUpstream* s_upstream;
};

FakeUpstream* ResolverTest::s_upstream = nullptr;

TEST_F(ResolverTest, MalformedMessages) {
    auto r = resolver(make_filter({}, {}));
    EXPECT_FALSE(r->answer(Message{1, 2, 3, 4, 5}).has_value());
    EXPECT_EQ(r->stats().queries.load(), 1u);

    // QDCOUNT 0: a bare format-error header with the query's flags.
    Message no_question = {0xAB, 0xCD, 0x01, 0x30, 0, 0, 0, 7, 0, 1, 0, 2};
    std::optional<Message> answer = r->answer(no_question);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (Message{0xAB, 0xCD, 0x81, 0x31, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A response is never answered, however malformed.
    Message response = make_query("a.test", 1);
    response[2] |= 0x80;
    EXPECT_FALSE(r->answer(response).has_value());
    response[5] = 0; // and no question either
    EXPECT_FALSE(r->answer(response).has_value());
    EXPECT_EQ(r->stats().queries.load(), 4u);
    EXPECT_EQ(r->stats().forwarded.load() + r->stats().blocked.load(), 0u);
}

TEST_F(ResolverTest, BlockedAnswersAreExact) {
    auto r = resolver(make_filter({"blocked.test"}, {}));
    Message query = make_query("Www.Blocked.TEST", wire::kTypeA, 0x7777);
    query[2] = 0x01; // RD
    std::optional<Message> a = r->answer(query);
    ASSERT_TRUE(a.has_value());
    Message expected = {0x77, 0x77, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};
    expected.insert(expected.end(), query.begin() + 12, query.end());
    for (uint8_t b : {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 0, 0, 0, 0})
        expected.push_back(b);
    EXPECT_EQ(*a, expected);

    Message aaaa = ask(*r, "blocked.test", wire::kTypeAaaa);
    ASSERT_EQ(answer_data(aaaa), std::vector<std::string>{"::"});
    EXPECT_EQ(Message(aaaa.end() - 22, aaaa.end() - 16), (Message{0, 0, 0, 60, 0, 16}));
    for (uint16_t other : {wire::kTypeMx, uint16_t(16)}) {
        Message answer = ask(*r, "blocked.test", other);
        EXPECT_EQ(rcode_of(answer), wire::kNoError);
        EXPECT_EQ(answer_count(answer), 0);
    }
    EXPECT_EQ(r->stats().blocked.load(), 4u);
}

TEST_F(ResolverTest, DecisionOrder) {
    auto db = make_db({{"adult.test", CategorySet::of(Category::Adult)},
                       {"ads.test", CategorySet::of(Category::PopupAds)},
                       {"vpn.test", CategorySet::of(Category::Circumvention)}});
    auto mask = CategorySet::of(Category::Adult) | CategorySet::of(Category::Circumvention);
    auto quiet = CategorySet::of(Category::PopupAds);
    struct Case {
        const char* name;
        const char* outcome;
    };
    auto filter = make_filter({"blocked.test", "search.com", "sub.allowed.test"},
                              {"allowed.test", "doh.test", "adult.test", "search.de", "free.blocked.test"}, mask, quiet,
                              db, true, true);
    auto r = resolver(filter);
    std::vector<Case> cases = {
        {"plain.test", "forwarded"},
        {"blocked.test", "blocked"},
        {"deep.sub.blocked.test", "blocked"},
        {"free.blocked.test", "forwarded"}, // the more specific allow entry
        {"x.free.blocked.test", "forwarded"},
        {"sub.allowed.test", "blocked"}, // the more specific block entry
        {"allowed.test", "forwarded"},
        {"doh.test", "forwarded"},   // allowed beats the encrypted-DNS table
        {"adult.test", "forwarded"}, // allowed beats the database
        {"www.adult.test", "forwarded"},
        {"x.adult.test.other", "forwarded"},
        {"pics.adult.test", "forwarded"},
        {"ads.test", "blocked"}, // a quiet block answers like a block
        {"vpn.test", "blocked"},
        {"dns.resolver.test", "blocked"},
        {"a.dns.resolver.test", "blocked"},  // subdomains of the table's names
        {"xdns.resolver.test", "forwarded"}, // only the same letters at the end
        {"canary.test", "nxdomain"},
        {"sub.canary.test", "forwarded"},
        {"relay-h2.test", "nxdomain"},
        {"search.com", "blocked"},                            // the block list beats safe search
        {"search.de", "rewritten to chain.search-safe.test"}, // the allow list keeps it
        {"engine.test", "rewritten to strict.engine.test"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(*r, c.name), c.outcome) << c.name;
}

TEST_F(ResolverTest, NamesThatAreNoHostsAreStillWeighedAgainstTheLists) {
    auto r = resolver(make_filter({"blocked.test"}, {"open.blocked.test"}));
    struct Case {
        const char* desc;
        std::string name;
        const char* outcome;
    };
    const Case cases[] = {
        {"a blank in a label", "a b.blocked.test", "blocked"},
        {"a wildcard label", "*.blocked.test", "blocked"},
        {"a NUL byte in a label", std::string("a\0b.blocked.test", 16), "blocked"},
        {"upper-case letters", "A B.Blocked.TEST", "blocked"},
        {"under the allowed subdomain", "a b.open.blocked.test", "forwarded"},
        {"under no listed domain", "a b.elsewhere.test", "forwarded"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(*r, c.name), c.outcome) << c.desc;
}

TEST_F(ResolverTest, SafeSearchRows) {
    auto r = resolver(make_filter({}, {}, {}, {}, nullptr, true, false));
    std::string a = "rewritten to chain.search-safe.test";
    struct Case {
        const char* name;
        std::string outcome;
    };
    std::vector<Case> cases = {
        {"search.com", a},
        {"www.search.com", a},
        {"search.co.uk", a},
        {"www.search.com.br", a},
        {"search.c", a},
        {"search.info", "forwarded"},     // a 4-letter label
        {"search.co.uk.x", "forwarded"},  // three labels
        {"search.c0m", "forwarded"},      // a digit
        {"mail.search.com", "forwarded"}, // another subdomain in front
        {"www.www.search.com", "forwarded"},
        {"search", "forwarded"},
        {"xsearch.com", "forwarded"},
        {"engine.test", "rewritten to strict.engine.test"},
        {"www.engine.test", "rewritten to strict.engine.test"},
        {"m.engine.test", "forwarded"}, // only the names the row lists
        {"m.video.test", "rewritten to restrict.video.test"},
        {"www.video-embed.test", "rewritten to restrict.video.test"},
        {"video-embed.test", "forwarded"},
        {"lite.privacy.test", "rewritten to safe.privacy.test"},
        {"Lite.Privacy.Test.", "rewritten to safe.privacy.test"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(*r, c.name), c.outcome) << c.name;
    EXPECT_EQ(r->stats().safe_search.load(), 11u);
}

TEST_F(ResolverTest, OffFiltersAndTheRootAreForwarded) {
    DomainFilter off = *make_filter({"blocked.test"}, {}, {}, {}, nullptr, true, true);
    off.enabled = false;
    auto r = resolver(std::make_shared<const DomainFilter>(off));
    EXPECT_EQ(outcome(*r, "blocked.test"), "forwarded");
    EXPECT_EQ(outcome(*r, "canary.test"), "forwarded");
    EXPECT_EQ(outcome(*r, "engine.test"), "forwarded");

    auto on = resolver(make_filter({"blocked.test"}, {}, {}, {}, nullptr, false, false));
    EXPECT_EQ(outcome(*on, "canary.test"), "forwarded"); // bypass blocking off
    EXPECT_EQ(outcome(*on, ""), "forwarded");
    EXPECT_EQ(on->stats().forwarded.load(), 2u);
}

TEST_F(ResolverTest, ANewFilterTakesEffectAtTheNextQuery) {
    auto r = resolver(make_filter({}, {}));
    EXPECT_EQ(outcome(*r, "later.test"), "forwarded");
    r->set_filter(make_filter({"later.test"}, {}));
    EXPECT_EQ(outcome(*r, "later.test"), "blocked");
}

TEST_F(ResolverTest, AnswersThatNeedAnUpstreamAreDeferredAndCountedOnce) {
    auto r = resolver(make_filter({"blocked.test"}, {}, {}, {}, nullptr, true, false));
    std::optional<Deferred> deferred;
    size_t udp_limit = 0;
    std::optional<Message> now = r->answer_at_once(make_query("blocked.test", 1), &udp_limit, deferred);
    ASSERT_TRUE(now.has_value());
    EXPECT_FALSE(deferred.has_value());
    EXPECT_EQ(answer_data(*now), std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(udp_limit, 512u);

    Message query = make_query("open.test", 1, 0x0A0B);
    EXPECT_FALSE(r->answer_at_once(query, &udp_limit, deferred).has_value());
    ASSERT_TRUE(deferred.has_value());
    EXPECT_EQ(deferred->rewrite_to, nullptr);
    Message forwarded = r->finish(query, *deferred, r->deadline_from_now());
    EXPECT_EQ(answer_data(forwarded), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(wire::read_u16(forwarded, 0), 0x0A0B);

    Message engine = make_query("engine.test", 1);
    EXPECT_FALSE(r->answer_at_once(engine, &udp_limit, deferred).has_value());
    ASSERT_TRUE(deferred.has_value());
    ASSERT_NE(deferred->rewrite_to, nullptr);
    EXPECT_EQ(r->stats().safe_search.load(), 0u); // counted when finished
    (void)r->finish(engine, *deferred, r->deadline_from_now());
    EXPECT_EQ(r->stats().summary(), "3 queries, 1 blocked, 1 safe-search, 1 forwarded, 0 failed, 0 dropped, 0 expired");
}

TEST_F(ResolverTest, FailingUpstreamsGiveServfailWithTheQuestion) {
    // A loopback port nobody listens on refuses at once.
    Upstreams closed{{SocketAddress::v4(0x7F000001, free_port())}, {}};
    Resolver r(make_filter({}, {}, {}, {}, nullptr, true, false), closed, test_settings());
    Message query = make_query("Some.Test", wire::kTypeA, 0x5151);
    std::optional<Message> answer = r.answer(query);
    ASSERT_TRUE(answer.has_value());
    Message expected = {0x51, 0x51, 0x81, 0x82, 0, 1, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), query.begin() + 12, query.end());
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(r.stats().failed.load(), 1u);
    EXPECT_EQ(r.stats().forwarded.load(), 0u);

    // A safe-search rewrite that cannot reach its upstream fails the same way.
    Message rewrite = r.answer(make_query("engine.test", wire::kTypeA)).value();
    EXPECT_EQ(rcode_of(rewrite), wire::kServFail);
    EXPECT_EQ(r.stats().safe_search.load(), 1u);
    EXPECT_EQ(r.stats().failed.load(), 2u);
    EXPECT_EQ(r.stats().summary(), "2 queries, 0 blocked, 1 safe-search, 0 forwarded, 2 failed, 0 dropped, 0 expired");
}

TEST_F(ResolverTest, SafeSearchAnswerUncompressesTheChain) {
    auto r = resolver(make_filter({}, {}, {}, {}, nullptr, true, false));
    Message query = make_query("www.search.de", wire::kTypeA, 0x0A0B);
    Message answer = r->answer(query).value();
    // Header: the client's ID and question, the upstream's NXDOMAIN, 1 + 3 records.
    Message expected = {0x0A, 0x0B, 0x81, 0x83, 0, 1, 0, 4, 0, 0, 0, 0};
    expected.insert(expected.end(), query.begin() + 12, query.end());
    auto name = [&](std::string_view text) { wire::encode_name(expected, text); };
    auto fixed = [&](uint16_t type, uint32_t ttl, uint16_t length) {
        wire::append_u16(expected, type);
        wire::append_u16(expected, 1);
        wire::append_u32(expected, ttl);
        wire::append_u16(expected, length);
    };
    expected.push_back(0xC0);
    expected.push_back(0x0C);
    fixed(wire::kTypeCname, 300, 24);
    name("chain.search-safe.test");
    name("chain.search-safe.test");
    fixed(wire::kTypeCname, 77, 30);
    name("cdn-1.chain.search-safe.test");
    name("cdn-1.chain.search-safe.test");
    fixed(wire::kTypeA, 42, 4);
    for (uint8_t b : {192, 0, 2, 9})
        expected.push_back(b);
    name("chain.search-safe.test");
    fixed(wire::kTypeMx, 50, 26);
    expected.push_back(0);
    expected.push_back(10);
    name("chain.search-safe.test");
    EXPECT_EQ(answer, expected);
}

} // namespace
} // namespace omba::dns
