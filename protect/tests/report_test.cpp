#include "protect/report.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "protect/tests/read_outcome.h"

namespace omba::protect {
namespace {

using testing::From;
using testing::read_outcome;
using testing::ReadCase;

TEST(AppliedItem, ReadsAndRefuses) {
    const ReadCase cases[] = {
        {"empty detail", From::Text, R"({"id":"dns","state":"on"})", R"(ok {"id":"dns","state":"on"})"},
        {"with detail", From::Text, R"({"id":"dns","state":"failed","detail":"no resolver"})",
         R"(ok {"id":"dns","state":"failed","detail":"no resolver"})"},
        {"every state word", From::Value, R"(["x","needs_setup"])", R"(ok {"id":"x","state":"needs_setup"})"},
        {"missing state", From::Value, R"({"id":"dns"})", "missing field `state`"},
        {"missing id", From::Value, R"({"state":"on"})", "missing field `id`"},
        {"one element", From::Value, R"(["dns"])", "invalid length 1, expected struct AppliedItem with 3 elements"},
        {"two elements", From::Value, R"(["dns","on"])", R"(ok {"id":"dns","state":"on"})"},
        {"three elements", From::Content, R"(["dns","off","why"])", R"(ok {"id":"dns","state":"off","detail":"why"})"},
        {"four elements in content", From::Content, R"(["dns","off","why",1])",
         "invalid length 4, expected 3 elements in sequence"},
        {"unknown state", From::Value, R"({"id":"dns","state":"On"})",
         "unknown variant `On`, expected one of `on`, `off`, `unsupported`, `needs_setup`, `failed`"},
        {"null detail", From::Value, R"({"id":"dns","state":"on","detail":null})",
         "invalid type: null, expected a string"},
        {"not a record", From::Value, "7", "invalid type: integer `7`, expected struct AppliedItem"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_outcome<AppliedItem>(c.from, c.text), c.expected) << c.desc;
}

TEST(ProtectionReport, PushAppendsInOrderAndWrites) {
    ProtectionReport report{3, {}};
    EXPECT_EQ(json::to_text(report), R"({"version":3,"items":[]})");
    std::string id = "dns";
    report.push(id, Applied::On, "");
    id = "changed after the push";
    report.push("browsers", Applied::NeedsSetup, "install the profile");
    EXPECT_EQ(
        json::to_text(report),
        R"({"version":3,"items":[{"id":"dns","state":"on"},{"id":"browsers","state":"needs_setup","detail":"install the profile"}]})");
    EXPECT_EQ(
        json::write_compact(json::to_value(report)),
        R"({"items":[{"id":"dns","state":"on"},{"detail":"install the profile","id":"browsers","state":"needs_setup"}],"version":3})");
    EXPECT_EQ(must(json::read_text<ProtectionReport>(json::to_text(report))), report);
    EXPECT_EQ(must(json::read_content<ProtectionReport>(json::to_value(report))), report);
}

TEST(ProtectionReport, ReadsAndRefuses) {
    const ReadCase cases[] = {
        {"no items", From::Text, R"({"version":3,"items":[]})", R"(ok {"version":3,"items":[]})"},
        {"missing items", From::Value, R"({"version":3})", "missing field `items`"},
        {"missing version", From::Value, R"({"items":[]})", "missing field `version`"},
        {"positional", From::Value, R"([1,[["a","on"]]])", R"(ok {"version":1,"items":[{"id":"a","state":"on"}]})"},
        {"positional short", From::Value, "[1]", "invalid length 1, expected struct ProtectionReport with 2 elements"},
        {"positional surplus in content", From::Content, "[1,[],2]",
         "invalid length 3, expected 2 elements in sequence"},
        {"negative version", From::Value, R"({"version":-3,"items":[]})", "invalid value: integer `-3`, expected u64"},
        {"bad item refuses the report", From::Value, R"({"version":3,"items":[{"id":"a"}]})", "missing field `state`"},
        {"not a record", From::Value, "[1,2", "EOF while parsing a list at line 1 column 4"},
        {"string", From::Value, R"("r")", R"(invalid type: string "r", expected struct ProtectionReport)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_outcome<ProtectionReport>(c.from, c.text), c.expected) << c.desc;
}

TEST(ProtectorStatus, WritesTierAsNullAndReads) {
    ProtectorStatus status{
        true, "davidudu", "1.2.0", std::nullopt, 7, ProtectionLevel::Strict, {"approve the extension"}};
    EXPECT_EQ(
        json::to_text(status),
        R"({"present":true,"kind":"davidudu","version":"1.2.0","tier":null,"policy_version":7,"level":"strict","needs":["approve the extension"]})");
    status.tier = EnforcementTier::ReportOnly;
    EXPECT_EQ(
        json::write_compact(json::to_value(status)),
        R"({"kind":"davidudu","level":"strict","needs":["approve the extension"],"policy_version":7,"present":true,"tier":"report_only","version":"1.2.0"})");

    const std::string ok_absent =
        R"(ok {"present":false,"kind":"none","version":"","tier":null,"policy_version":0,"level":"standard","needs":[]})";
    const std::string ok_shield =
        R"(ok {"present":false,"kind":"none","version":"","tier":"shield","policy_version":0,"level":"standard","needs":[]})";
    const struct {
        const char* desc;
        From from;
        const char* text;
        std::string expected;
    } cases[] = {
        {"without tier", From::Text,
         R"({"present":false,"kind":"none","version":"","policy_version":0,"level":"standard","needs":[]})", ok_absent},
        {"null tier", From::Value,
         R"({"present":false,"kind":"none","version":"","tier":null,"policy_version":0,"level":"standard","needs":[]})",
         ok_absent},
        {"shield tier", From::Value,
         R"({"present":false,"kind":"none","version":"","tier":"shield","policy_version":0,"level":"standard","needs":[]})",
         ok_shield},
        {"unknown tier", From::Value,
         R"({"present":false,"kind":"none","version":"","tier":"Shield","policy_version":0,"level":"standard","needs":[]})",
         "unknown variant `Shield`, expected one of `enforce`, `shield`, `report_only`"},
        {"capitalised level", From::Value,
         R"({"present":false,"kind":"none","version":"","policy_version":0,"level":"Strict","needs":[]})",
         "unknown variant `Strict`, expected one of `standard`, `strict`, `lockdown`"},
        {"seven elements with null tier", From::Content, R"([false,"none","",null,0,"standard",[]])", ok_absent},
        {"six elements", From::Content, R"([false,"none","",null,0,"standard"])",
         "invalid length 6, expected struct ProtectorStatus with 7 elements"},
        {"eight elements", From::Content, R"([false,"none","",null,0,"standard",[],1])",
         "invalid length 8, expected 7 elements in sequence"},
        {"missing needs", From::Value,
         R"({"present":false,"kind":"none","version":"","policy_version":0,"level":"standard"})",
         "missing field `needs`"},
        {"missing version text", From::Value,
         R"({"present":false,"kind":"none","policy_version":0,"level":"standard","needs":[]})",
         "missing field `version`"},
        {"not a record", From::Value, "false", "invalid type: boolean `false`, expected struct ProtectorStatus"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_outcome<ProtectorStatus>(c.from, c.text), c.expected) << c.desc;
}

} // namespace
} // namespace omba::protect
