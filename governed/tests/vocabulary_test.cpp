#include <gtest/gtest.h>

#include "governed/tests/read_outcome.h"
#include "governed/vocabulary.h"

namespace omba::governed {
namespace {

using testing::From;
using testing::outcome;
using testing::ReadCase;

TEST(Vocabulary, LenientFirmnessWords) {
    struct Case {
        const char* desc;
        std::string text;
        std::optional<Firmness> expected;
    } cases[] = {
        {"capital and surrounding white space", "  Strict\n", Firmness::Strict},
        {"all capitals", "FIRM", Firmness::Firm},
        {"exact word", "gentle", Firmness::Gentle},
        {"no-break spaces count as white space", "\u00a0firm\u00a0", Firmness::Firm},
        {"empty", "", std::nullopt},
        {"spaces only", "   ", std::nullopt},
        {"longer word", "stricter", std::nullopt},
        {"non-ASCII capital is not lower-cased", "GENTL\u00c9", std::nullopt},
        {"inner space", "fi rm", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_firmness(c.text), c.expected) << c.desc;
}

TEST(Vocabulary, LenientDataCollectionWords) {
    EXPECT_EQ(parse_data_collection("Screenshots"), DataCollection::Screenshots);
    EXPECT_EQ(parse_data_collection(" observations "), DataCollection::Observations);
    EXPECT_EQ(parse_data_collection("INTERVENTIONS"), DataCollection::Interventions);
    EXPECT_EQ(parse_data_collection("screenshot"), std::nullopt);
}

TEST(Vocabulary, EnumerationsReadTheirExactWords) {
    const ReadCase cases[] = {
        {"exact word", R"("strict")", "ok \"strict\""},
        {"capital refused", R"("Firm")",
         "unknown variant `Firm`, expected one of `gentle`, `firm`, `strict` at line 1 column 6"},
        {"one-member object form", R"({"gentle":null})", "ok \"gentle\""},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome<Firmness>(c.text, c.from), c.expected) << c.desc;
    EXPECT_EQ(outcome<LlmMode>(R"("sometimes")", From::Value),
              "unknown variant `sometimes`, expected `off` or `unsure`");
    EXPECT_EQ(outcome<DataCollection>(R"("screenshots")"), "ok \"screenshots\"");
    EXPECT_LT(Firmness::Gentle, Firmness::Strict);
    EXPECT_LT(DataCollection::Observations, DataCollection::Screenshots);
}

TEST(Vocabulary, CadenceForms) {
    const ReadCase cases[] = {
        {"empty object gives the defaults", "{}",
         R"(ok {"text_check_ms":1000,"screen_check":true,"screen_check_secs":5})"},
        {"one flag", R"({"screen_check":false})",
         R"(ok {"text_check_ms":1000,"screen_check":false,"screen_check_secs":5})"},
        {"short array", "[250]", R"(ok {"text_check_ms":250,"screen_check":true,"screen_check_secs":5})"},
        {"empty array", "[]", R"(ok {"text_check_ms":1000,"screen_check":true,"screen_check_secs":5})"},
        {"zero is kept", R"({"text_check_ms":0})",
         R"(ok {"text_check_ms":0,"screen_check":true,"screen_check_secs":5})"},
        {"unknown key ignored", R"({"zzz":1,"screen_check_secs":9})",
         R"(ok {"text_check_ms":1000,"screen_check":true,"screen_check_secs":9})"},
        {"negative refused", R"({"text_check_ms":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 19"},
        {"fraction refused", R"({"text_check_ms":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
        {"flag must be a boolean", R"({"screen_check":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 17"},
        {"repeated key", R"({"screen_check":true,"screen_check":false})",
         "duplicate field `screen_check` at line 1 column 35"},
        {"too long, from text", "[1,true,2,3]", "trailing characters at line 1 column 11"},
        {"too long, from a value", "[1,true,2,3]", "invalid length 4, expected fewer elements in array", From::Value},
        {"not a record", "true", "invalid type: boolean `true`, expected struct Cadence at line 1 column 4"},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome<Cadence>(c.text, c.from), c.expected) << c.desc;
}

TEST(Vocabulary, LadderForms) {
    const ReadCase cases[] = {
        {"empty array", "[]", R"(ok {"lock_base_secs":30,"cooldown_secs":5})"},
        {"positional", "[60,0]", R"(ok {"lock_base_secs":60,"cooldown_secs":0})"},
        {"three elements", "[30,5,1]", "invalid length 3, expected fewer elements in array", From::Value},
        {"null refused", R"({"cooldown_secs":null})", "invalid type: null, expected u64", From::Value},
        {"not a record", R"("x")", "invalid type: string \"x\", expected struct LadderSettings", From::Value},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome<LadderSettings>(c.text, c.from), c.expected) << c.desc;
}

TEST(Vocabulary, WritingKeepsEveryKeyInOrder) {
    EXPECT_EQ(json::to_text(Cadence{}), R"({"text_check_ms":1000,"screen_check":true,"screen_check_secs":5})");
    EXPECT_EQ(json::to_text(LadderSettings{}, json::Layout::Pretty),
              "{\n  \"lock_base_secs\": 30,\n  \"cooldown_secs\": 5\n}");
}

} // namespace
} // namespace omba::governed
