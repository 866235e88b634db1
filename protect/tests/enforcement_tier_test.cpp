#include "protect/enforcement_tier.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "base/json/json.h"

namespace omba::protect {
namespace {

// A tagged record carrying a tier, read the way the wire reads messages:
// buffered first, then the variant from the buffered content.
struct Shown {
    EnforcementTier tier = EnforcementTier::Enforce;
};
struct Quiet {};
using Tagged = std::variant<Quiet, Shown>;

} // namespace
} // namespace omba::protect

namespace omba::json {
template <> struct Record<protect::Shown> {
    static constexpr std::string_view name = "Shown";
    static constexpr auto members = json::members(required("tier", &protect::Shown::tier));
};
template <> struct Union<protect::Tagged> {
    static constexpr std::string_view name = "Tagged";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 2> words{"quiet", "shown"};
    static constexpr std::array<std::string_view, 2> variants{"Quiet", "Shown"};
};
} // namespace omba::json

namespace omba::protect {
namespace {

std::string read_tagged(std::string_view text) {
    Result<Tagged> tagged = json::read_text<Tagged>(text);
    if (!tagged.ok())
        return tagged.error().message;
    return json::to_text(std::get<Shown>(*tagged).tier);
}

TEST(EnforcementTier, WordsReadBackAsWritten) {
    for (EnforcementTier tier : {EnforcementTier::Enforce, EnforcementTier::Shield, EnforcementTier::ReportOnly}) {
        const std::string text = json::to_text(tier);
        EXPECT_EQ(must(json::read_text<EnforcementTier>(text)), tier) << text;
        EXPECT_EQ(must(json::read_value<EnforcementTier>(json::to_value(tier))), tier) << text;
    }
    EXPECT_EQ(json::to_text(EnforcementTier::ReportOnly), R"("report_only")");
}

TEST(EnforcementTier, BufferedValuesMayHoldTheIndex) {
    const struct {
        const char* desc;
        std::string text;
        std::string expected;
    } rows[] = {
        {"word", R"({"kind":"shown","tier":"report_only"})", R"("report_only")"},
        {"index 0", R"({"kind":"shown","tier":0})", R"("enforce")"},
        {"index 1", R"({"kind":"shown","tier":1})", R"("shield")"},
        {"index 2, positional", R"(["shown",2])", R"("report_only")"},
        {"index out of range", R"({"kind":"shown","tier":3})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"word in the wrong case", R"({"kind":"shown","tier":"Shield"})",
         "unknown variant `Shield`, expected one of `enforce`, `shield`, `report_only`"},
        {"negative index", R"({"kind":"shown","tier":-1})", "invalid type: integer `-1`, expected string or map"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(read_tagged(row.text), row.expected) << row.desc;
}

TEST(EnforcementTier, UnbufferedValuesTakeOnlyWords) {
    EXPECT_FALSE(json::read_text<EnforcementTier>("1").ok());
    EXPECT_EQ(json::read_value<EnforcementTier>(json::Value(uint64_t{1})).error().message,
              "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(json::read_text<EnforcementTier>(R"("Shield")").error().message,
              "unknown variant `Shield`, expected one of `enforce`, `shield`, `report_only` at line 1 column 8");
}

TEST(EnforcementTier, OptionalTierIsWrittenAsNull) {
    EXPECT_EQ(json::to_text(std::optional<EnforcementTier>()), "null");
}

} // namespace
} // namespace omba::protect
