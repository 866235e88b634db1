// International names against an independent implementation: Node's
// url.domainToASCII, the web's domain-to-ASCII as Node ships it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "domaindb/host.h"

namespace omba::domaindb {
namespace {

const char* const kNames[] = {
    // Latin with diacritics, sharp s (non-transitional), upper case.
    "bücher.example",
    "Straße.de",
    "faß.de",
    "BÜCHER.example",
    "İstanbul.tr",
    "ǅ.test",
    "ß.test",
    "ẞ.test",
    // Greek, with final sigma and capitals.
    "ελληνικά.test",
    "ΣΕΛΑΣ.gr",
    "σας.test",
    "ς.test",
    // Cyrillic.
    "пример.испытание",
    "ПРИМЕР.рф",
    "москва.рф",
    // Arabic and Hebrew (right to left).
    "مثال.إختبار",
    "בדיקה.טעסט",
    // Chinese, Japanese, Korean, with ideographic and full-width dots.
    "例子.测试",
    "中国.中国",
    "例え.テスト",
    "ドメイン名例.jp",
    "例子。测试",
    "日本語。ＪＰ",
    "실례.테스트",
    "한국.kr",
    // Devanagari (with a joiner after a virama), Thai, Tamil.
    "उदाहरण.परीक्षा",
    "क्\u200dष.test",
    "ตัวอย่าง.ไทย",
    "உதாரணம்.பரிட்சை",
    // Symbols, compatibility forms, ignored characters, hyphens.
    "☕.test",
    "ⅷ.test",
    "Ⅻ.test",
    "ü\u00ad.test",
    "-ü-.test",
    "ab--ü.test",
    "ü_x.test",
    "x\u0300.ü",
    // Refused: joiners out of context, a leading combining mark, bad
    // punycode, forbidden code points, an empty label.
    "a\u200cb.ü",
    "\u0300a.ü",
    "\u200d.test",
    "ü.xn--a",
    "ü%.test",
    "ü:1",
    "ü..test",
};

std::string node_binary() {
    for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return "node";
}

// One answer per name, in order; "" where Node refuses the name.
std::vector<std::string> node_domain_to_ascii(const std::vector<std::string>& names) {
    std::filesystem::path input = std::filesystem::temp_directory_path() / fmt::format("omba-idna-{}.txt", ::getpid());
    {
        std::ofstream out(input, std::ios::binary);
        for (const std::string& name : names)
            out << name << '\n';
    }
    std::string command =
        fmt::format("{} -e 'const fs=require(\"fs\"),url=require(\"url\");"
                    "for (const n of fs.readFileSync(process.argv[1],\"utf8\").split(\"\\n\").slice(0,-1))"
                    " console.log(JSON.stringify(url.domainToASCII(n)))' {}",
                    node_binary(), input.string());
    std::vector<std::string> answers;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (pipe) {
        std::array<char, 4096> line{};
        while (std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
            std::string text(line.data());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            // Answers are ASCII, quoted by JSON.stringify.
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                text = text.substr(1, text.size() - 2);
            answers.push_back(text);
        }
    }
    std::filesystem::remove(input);
    return answers;
}

TEST(InternationalNames, AgreeWithNodesDomainToAscii) {
    std::vector<std::string> names(std::begin(kNames), std::end(kNames));
    std::vector<std::string> answers = node_domain_to_ascii(names);
    ASSERT_EQ(answers.size(), names.size()) << "node did not answer for every name";
    size_t accepted = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        // Node's answer is the expected host when it is one; what Node
        // converts but the host rules refuse (an empty label) is no host.
        std::optional<std::string> expected;
        if (!answers[i].empty() && canonical_host(answers[i]) == answers[i])
            expected = answers[i];
        EXPECT_EQ(canonical_host(names[i]), expected) << names[i] << " (node: \"" << answers[i] << "\")";
        accepted += expected ? 1 : 0;
    }
    // The list must exercise both outcomes.
    EXPECT_GT(accepted, 30u);
    EXPECT_LT(accepted, names.size());
}

// Where Node's converter departs from the standard's check of right-to-left
// labels (CheckBidi), the host rules follow the standard: a label that starts
// left to right and holds a Hebrew letter is refused.
TEST(InternationalNames, BidiRuleFollowsTheStandard) {
    EXPECT_EQ(canonical_host("a\u05d0.ü"), std::nullopt);
    EXPECT_EQ(canonical_host("\u05d0\u05d1.ü"), "xn--4dbc.xn--tda");
}

} // namespace
} // namespace omba::domaindb
