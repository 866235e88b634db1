#include <gtest/gtest.h>

#include <random>
#include <string>

#include "domaindb/host.h"

namespace omba::domaindb {
namespace {

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// A name of exactly `size` bytes made of 63-byte labels and a shorter last one.
std::string name_of_size(size_t size) {
    std::string name;
    while (name.size() + 64 < size)
        name += repeat('a', 63) + ".";
    name += repeat('b', size - name.size());
    return name;
}

TEST(CanonicalHost, Cases) {
    struct Case {
        const char* desc;
        std::string input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"spaces, upper case and two trailing dots", "  WWW.Example.TEST.. ", "example.test"},
        {"www before a single label stays", "www.test", "www.test"},
        {"one www is removed", "www.www.example.test", "www.example.test"},
        {"www. alone", "www.", "www"},
        {"empty", "", std::nullopt},
        {"only dots", "...", std::nullopt},
        {"only white space", " \t\n", std::nullopt},
        {"an empty label", "a..b", std::nullopt},
        {"a leading dot", ".a", std::nullopt},
        {"a label of hyphens", "a_b.-", std::nullopt},
        {"a first label of hyphens", "-.test", std::nullopt},
        {"two hyphens only", "--.test", std::nullopt},
        {"hyphens at both ends", "-a-.test", "-a-.test"},
        {"an underscore", "a_b.test", "a_b.test"},
        {"digits", "123.456", "123.456"},
        {"253 bytes", name_of_size(253), name_of_size(253)},
        {"254 bytes", name_of_size(254), std::nullopt},
        {"253 bytes and a trailing dot", name_of_size(253) + ".", name_of_size(253)},
        {"a 63-byte label", repeat('x', 63) + ".test", repeat('x', 63) + ".test"},
        {"a 64-byte label", repeat('x', 64) + ".test", std::nullopt},
        {"a percent sign", "ex%ample.test", std::nullopt},
        {"a bracketed IPv6 literal", "[::1]", std::nullopt},
        {"a port", "example.test:80", std::nullopt},
        {"a space inside", "exa mple.test", std::nullopt},
        {"a slash", "example.test/", std::nullopt},
        {"an ASCII IDNA prefix stays as written", "xn--nxasmq6b.test", "xn--nxasmq6b.test"},
        {"a bogus ASCII IDNA label stays too", "xn--.test", "xn--.test"},
        {"an IPv4 address is a name of digits", "127.0.0.1", "127.0.0.1"},
        {"a non-ASCII letter", "bücher.example", "xn--bcher-kva.example"},
        {"upper-case non-ASCII folded", "BÜCHER.example", "xn--bcher-kva.example"},
        {"non-ASCII with upper-case ASCII and www", "WWW.Bücher.Example", "xn--bcher-kva.example"},
        {"a full-width name", "ｅｘａｍｐｌｅ．ｔｅｓｔ", "example.test"},
        {"no-break spaces around", "\u00a0example.test\u3000", "example.test"},
        {"a disallowed character", "a\u2028b.test", std::nullopt},
        {"ill-formed UTF-8", "ex\xffmple.test", std::nullopt},
        {"a tab inside", "exa\tmple.test", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical_host(c.input), c.expected) << c.desc;
}

TEST(CanonicalHost, BlogServiceFold) {
    struct Case {
        const char* desc;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"the main domain stays", "name.blogspot.com", "name.blogspot.com"},
        {"a two-letter country", "name.blogspot.de", "name.blogspot.com"},
        {"a three-letter tail", "name.blogspot.xyz", "name.blogspot.com"},
        {"co and a country", "name.blogspot.co.uk", "name.blogspot.com"},
        {"com and a country", "name.blogspot.com.br", "name.blogspot.com"},
        {"nothing before the service", "blogspot.de", "blogspot.de"},
        {"a four-byte tail", "name.blogspot.abcd", "name.blogspot.abcd"},
        {"a long second tail label", "name.blogspot.co.abcd", "name.blogspot.co.abcd"},
        {"no tail", "name.blogspot", "name.blogspot"},
        {"three tail labels", "name.blogspot.a.b.c", "name.blogspot.a.b.c"},
        {"deeper names keep their labels", "x.name.blogspot.fr", "x.name.blogspot.com"},
        {"the first service label decides", "a.blogspot.blogspot.de", "a.blogspot.blogspot.de"},
        {"www goes first", "www.name.blogspot.de", "name.blogspot.com"},
        {"upper case", "Name.BlogSpot.DE", "name.blogspot.com"},
        {"a one-letter tail", "n.blogspot.x", "n.blogspot.com"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical_host(c.input), c.expected) << c.desc;
}

// The rules for a plain ASCII name read step by step (no blog labels can
// occur in the alphabet below): trailing dots off, A-Z lowered, 1 to 253
// bytes, labels of 1 to 63 label bytes not all "-", one "www." before another
// label removed.
std::optional<std::string> plain_rules(std::string name) {
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (name.empty() || name.size() > 253)
        return std::nullopt;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.find_first_not_of('-') == std::string::npos ||
            label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos)
            return std::nullopt;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (name.rfind("www.", 0) == 0 && name.find('.', 4) != std::string::npos)
        name.erase(0, 4);
    return name;
}

// Random ASCII names, valid and not, long and short: the one-pass reading of
// plain names and the general one answer what the rules say.
TEST(CanonicalHost, AgreesWithThePlainRulesOnRandomAsciiNames) {
    const std::string alphabet = "aZw9.-_%W.A.-";
    std::mt19937_64 rng(5);
    for (int round = 0; round < 200000; ++round) {
        size_t length = rng() % 8 == 0 ? 240 + rng() % 30 : rng() % 20;
        std::string name = rng() % 4 == 0 ? "www." : "";
        for (size_t i = 0; i < length; ++i)
            name += alphabet[rng() % alphabet.size()];
        if (rng() % 8 == 0)
            name = repeat('x', 60 + rng() % 6) + "." + name;
        ASSERT_EQ(canonical_host(name), plain_rules(name)) << "name `" << name << "`";
    }
}

TEST(SplitUrl, Cases) {
    struct Case {
        const char* desc;
        std::string input;
        std::optional<UrlParts> expected;
    };
    const Case cases[] = {
        {"everything", "https://user:pw@Shop.Example.TEST:8443/Cart/Items/?q=1#top",
         UrlParts{"shop.example.test", "cart/items"}},
        {"a bare host", "example.test", UrlParts{"example.test", ""}},
        {"a trailing slash", "example.test/", UrlParts{"example.test", ""}},
        {"a query right after the host", "example.test?x=1", std::nullopt},
        {"a fragment right after the host", "example.test#top", std::nullopt},
        {"white space around", "  http://example.test/a  ", UrlParts{"example.test", "a"}},
        {"many trailing slashes", "example.test/a/b///", UrlParts{"example.test", "a/b"}},
        {"a double slash keeps its leading slash", "example.test//a", UrlParts{"example.test", "/a"}},
        {"percent escapes stay", "example.test/A%2Fb", UrlParts{"example.test", "a%2fb"}},
        {"a fragment before a query", "example.test/p#x?y", UrlParts{"example.test", "p"}},
        {"Unicode lower-casing of the path", "example.test/ÄÖÜ/ΣΑΣ", UrlParts{"example.test", "äöü/σας"}},
        {"the scheme separator only in the query", "example.test/go?to=https://other.test/x",
         UrlParts{"other.test", "x"}},
        {"the last at sign", "a@b@Host.test/x", UrlParts{"host.test", "x"}},
        {"a port without a path", "http://example.test:8080", UrlParts{"example.test", ""}},
        {"www is dropped", "https://www.example.test/x", UrlParts{"example.test", "x"}},
        {"an IPv6 literal", "http://[::1]:80/", std::nullopt},
        {"an empty text", "", std::nullopt},
        {"a scheme only", "https://", std::nullopt},
        {"an international host", "https://Bücher.example/Straße", UrlParts{"xn--bcher-kva.example", "straße"}},
        {"any scheme", "ftp://files.test/pub", UrlParts{"files.test", "pub"}},
        {"no scheme but user information", "me@mail.test", UrlParts{"mail.test", ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_url(c.input), c.expected) << c.desc;
}

TEST(Reversed, Cases) {
    struct Case {
        const char* desc;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"three labels", "mail.example.test", "test.example.mail"},
        {"one label", "test", "test"},
        {"two labels", "example.test", "test.example"},
        {"empty", "", ""},
        {"empty labels are kept", "a..b", "b..a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reversed(c.input), c.expected) << c.desc;
}

TEST(ParentDomains, VisitsTheHostThenEachParent) {
    std::vector<std::string> seen;
    for_each_parent_domain("a.b.example.test", [&](std::string_view d) {
        seen.emplace_back(d);
        return false;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a.b.example.test", "b.example.test", "example.test", "test"}));
}

} // namespace
} // namespace omba::domaindb

namespace omba::domaindb {
namespace {

// The URL lookup relies on this: canonicalising a canonical host again can
// only remove one more leading "www." (before another label).
TEST(CanonicalHost, OnACanonicalHostOnlyAWwwPrefixCanGo) {
    const char* const inputs[] = {
        "www.www.blogspot.de",
        "www.www.www.example.test",
        "www.blogspot.de",
        "www.www.x.blogspot.co.uk",
        "www.www.blogspot.com",
        "www.www.test",
        "www.www",
        "www.www.www",
        "www.www.b.blogspot.abc",
        "a.www.blogspot.de",
        "www.bücher.example",
    };
    for (const char* input : inputs) {
        std::optional<std::string> once = canonical_host(input);
        ASSERT_TRUE(once.has_value()) << input;
        std::string expected = *once;
        if (expected.starts_with("www.") && expected.find('.', 4) != std::string::npos)
            expected.erase(0, 4);
        EXPECT_EQ(canonical_host(*once), expected) << input;
    }
}

} // namespace
} // namespace omba::domaindb
