#include "duvire/platform/intervention.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "duvire/platform/enforcer.h"
#include "duvire/platform/records.h"

namespace omba::platform {
namespace {

enum class From { Text, Value, Content };

std::string read_outcome(From from, std::string_view text) {
    Result<Intervention> r = [&]() -> Result<Intervention> {
        if (from == From::Text)
            return json::read_text<Intervention>(text);
        Result<json::Value> v = from == From::Value ? json::parse(text) : json::parse_content(text);
        if (!v)
            return std::move(v).error();
        return from == From::Value ? json::read_value<Intervention>(*v) : json::read_content<Intervention>(*v);
    }();
    if (!r)
        return r.error().message;
    return "ok " + json::to_text(*r);
}

TEST(Intervention, WritesEveryAlternative) {
    const struct {
        const char* desc;
        Intervention value;
        const char* text;
    } cases[] = {
        {"message", intervention::Message{"Back to work?"}, R"({"kind":"message","text":"Back to work?"})"},
        {"nudge", intervention::Nudge{"A reminder"}, R"({"kind":"nudge","text":"A reminder"})"},
        {"cover", intervention::Cover{""}, R"({"kind":"cover","text":""})"},
        {"lock", intervention::Lock{"Locked", -1}, R"({"kind":"lock","text":"Locked","until_ms":-1})"},
        {"hold", intervention::Hold{"judging"}, R"({"kind":"hold","reason":"judging"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_text(c.value), c.text) << c.desc;
        EXPECT_EQ(must(json::read_text<Intervention>(c.text)), c.value) << c.desc;
        EXPECT_EQ(must(json::read_value<Intervention>(json::to_value(c.value))), c.value) << c.desc;
    }
    EXPECT_EQ(json::write_compact(json::to_value(Intervention(intervention::Lock{"x", 5}))),
              R"({"kind":"lock","text":"x","until_ms":5})");
    EXPECT_EQ(json::to_text(std::optional<Intervention>()), "null");
}

TEST(Intervention, ReadsAndRefuses) {
    const struct {
        const char* desc;
        From from;
        const char* text;
        const char* expected;
    } cases[] = {
        {"lock", From::Value, R"({"until_ms":9,"text":"t","kind":"lock"})",
         R"(ok {"kind":"lock","text":"t","until_ms":9})"},
        {"lock without until", From::Value, R"({"kind":"lock","text":"t"})", "missing field `until_ms`"},
        {"without kind", From::Value, R"({"text":"t"})", "missing field `kind`"},
        {"capitalised kind", From::Value, R"({"kind":"Lock","text":"t","until_ms":1})",
         "unknown variant `Lock`, expected one of `message`, `nudge`, `cover`, `lock`, `hold`"},
        {"hold without reason", From::Value, R"({"kind":"hold"})", "missing field `reason`"},
        {"message without text", From::Text, R"({"kind":"message"})", "missing field `text`"},
        {"positional lock", From::Value, R"(["lock","t",9])", R"(ok {"kind":"lock","text":"t","until_ms":9})"},
        {"positional lock short", From::Value, R"(["lock","t"])",
         "invalid length 1, expected struct variant Intervention::Lock with 2 elements"},
        {"positional surplus", From::Value, R"(["nudge","t",1])", "invalid length 2, expected 1 element in sequence"},
        {"number", From::Value, "3", "invalid type: integer `3`, expected internally tagged enum Intervention"},
        {"string", From::Value, R"("cover")",
         R"(invalid type: string "cover", expected internally tagged enum Intervention)"},
        {"fractional until", From::Value, R"({"kind":"lock","text":"t","until_ms":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"null text", From::Content, R"({"kind":"cover","text":null})", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_outcome(c.from, c.text), c.expected) << c.desc;
}

TEST(Intervention, OnlyCoverLockAndHoldStayUp) {
    EXPECT_FALSE(stays_up(intervention::Message{"m"}));
    EXPECT_FALSE(stays_up(intervention::Nudge{"n"}));
    EXPECT_TRUE(stays_up(intervention::Cover{"c"}));
    EXPECT_TRUE(stays_up(intervention::Lock{"l", 1}));
    EXPECT_TRUE(stays_up(intervention::Hold{"h"}));
}

TEST(EnforcerEvent, DefeatedBecomesAnOverlayTamperEvent) {
    const protect::TamperEvent empty = defeated_tamper_event(enforcer_event::Defeated{""}, 1700000000000);
    EXPECT_EQ(json::to_text(empty), R"({"kind":"overlay_defeated","at_ms":1700000000000,"repaired":false})");
    const protect::TamperEvent detailed = defeated_tamper_event(enforcer_event::Defeated{"window hidden"}, 4);
    EXPECT_EQ(json::to_text(detailed),
              R"({"kind":"overlay_defeated","at_ms":4,"detail":"window hidden","repaired":false})");
}

TEST(EnforcementTier, Words) {
    EXPECT_EQ(json::to_text(EnforcementTier::Shield), R"("shield")");
    EXPECT_EQ(json::to_text(EnforcementTier::ReportOnly), R"("report_only")");
    EXPECT_EQ(must(json::read_text<EnforcementTier>(R"("enforce")")), EnforcementTier::Enforce);
    const Result<EnforcementTier> bad = json::read_value<EnforcementTier>(json::Value("Enforce"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "unknown variant `Enforce`, expected one of `enforce`, `shield`, `report_only`");
}

TEST(SensorRecords, PermissionAndCapsWrittenWithEveryKey) {
    const std::vector<Permission> permissions{
        {"screen", "Screen Recording", false, true, "Lets the Duvire see the screen."},
        {"accessibility", "Accessibility", true, false, ""},
    };
    EXPECT_EQ(
        json::to_text(permissions),
        R"([{"id":"screen","label":"Screen Recording","granted":false,"required":true,"detail":"Lets the Duvire see the screen."},)"
        R"({"id":"accessibility","label":"Accessibility","granted":true,"required":false,"detail":""}])");
    EXPECT_EQ(json::to_text(SensorCaps{true, false, true, false, true, false}),
              R"({"focus":true,"url":false,"text":true,"frames":false,"keystrokes":true,"text_events":false})");
    EXPECT_EQ(json::write_compact(json::to_value(SensorCaps{})),
              R"({"focus":false,"frames":false,"keystrokes":false,"text":false,"text_events":false,"url":false})");
}

} // namespace
} // namespace omba::platform
