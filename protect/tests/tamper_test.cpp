#include "protect/tamper.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "protect/tests/read_outcome.h"

namespace omba::protect {
namespace {

using testing::From;
using testing::read_outcome;
using testing::ReadCase;

constexpr const char* kAllKinds =
    "one of `app_stopped`, `app_relaunched`, `davidudu_stopped`, `permission_revoked`, `clock_changed`, "
    "`debugging_enabled`, `safe_boot`, `boot_gap`, `dns_changed`, `network_bypass`, `uninstall_attempt`, "
    "`admin_changed`, `files_modified`, `overlay_defeated`, `hidden_screen`, `other`";

TEST(TamperKind, WordsAreNumberedInOrder) {
    EXPECT_EQ(json::enum_word(TamperKind::AppStopped), "app_stopped");
    EXPECT_EQ(static_cast<int>(TamperKind::DnsChanged), 8);
    EXPECT_EQ(json::enum_word(TamperKind::OverlayDefeated), "overlay_defeated");
    EXPECT_EQ(static_cast<int>(TamperKind::Other), 15);
    EXPECT_EQ(json::enum_word(TamperKind::Other), "other");
}

TEST(TamperEvent, ReadsAndRefuses) {
    const std::string unknown = std::string("unknown variant `ghost`, expected ") + kAllKinds;
    const std::string capitalised = std::string("unknown variant `Overlay_Defeated`, expected ") + kAllKinds;
    const struct {
        const char* desc;
        From from;
        const char* text;
        std::string expected;
    } cases[] = {
        {"defaults", From::Text, R"({"kind":"dns_changed","at_ms":1700000000000})",
         R"(ok {"kind":"dns_changed","at_ms":1700000000000,"repaired":false})"},
        {"positional defaults", From::Content, R"(["dns_changed",1700000000000])",
         R"(ok {"kind":"dns_changed","at_ms":1700000000000,"repaired":false})"},
        {"positional full", From::Content, R"(["boot_gap",5,"silent for an hour",true])",
         R"(ok {"kind":"boot_gap","at_ms":5,"detail":"silent for an hour","repaired":true})"},
        {"one element", From::Content, R"(["dns_changed"])",
         "invalid length 1, expected struct TamperEvent with 4 elements"},
        {"five elements", From::Content, R"(["dns_changed",1,"",false,0])",
         "invalid length 5, expected 4 elements in sequence"},
        {"five elements from a value", From::Value, R"(["dns_changed",1,"",false,0])",
         "invalid length 5, expected fewer elements in array"},
        {"signed time", From::Value, R"({"kind":"clock_changed","at_ms":-5})",
         R"(ok {"kind":"clock_changed","at_ms":-5,"repaired":false})"},
        {"fractional time", From::Value, R"({"kind":"clock_changed","at_ms":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"time above i64", From::Value, R"({"kind":"clock_changed","at_ms":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"unknown kind is not other", From::Value, R"({"kind":"ghost","at_ms":1})", unknown},
        {"capitalised kind", From::Value, R"({"kind":"Overlay_Defeated","at_ms":1})", capitalised},
        {"missing time", From::Value, R"({"kind":"other"})", "missing field `at_ms`"},
        {"missing kind", From::Value, R"({"at_ms":1})", "missing field `kind`"},
        {"not a record", From::Value, "null", "invalid type: null, expected struct TamperEvent"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_outcome<TamperEvent>(c.from, c.text), c.expected) << c.desc;
}

TEST(TamperEvent, EmptyDetailIsLeftOutAndEveryWordRoundTrips) {
    for (size_t i = 0; i < json::Enum<TamperKind>::words.size(); ++i) {
        const TamperEvent event{static_cast<TamperKind>(i), -1, i % 2 ? "why" : "", i % 3 == 0};
        const std::string text = json::to_text(event);
        EXPECT_EQ(text.find("detail") != std::string::npos, i % 2 == 1) << text;
        EXPECT_EQ(must(json::read_text<TamperEvent>(text)), event) << text;
    }
    EXPECT_EQ(json::write_compact(json::to_value(TamperEvent{TamperKind::HiddenScreen, 2, "", false})),
              R"({"at_ms":2,"kind":"hidden_screen","repaired":false})");
}

TEST(TamperEvent, OneBadElementRefusesTheWholeList) {
    using List = std::vector<TamperEvent>;
    const List good = must(json::read_content<List>(
        must(json::parse_content(R"([{"kind":"app_stopped","at_ms":1},["safe_boot",2,"x"]])"))));
    ASSERT_EQ(good.size(), 2u);
    EXPECT_EQ(good[1], (TamperEvent{TamperKind::SafeBoot, 2, "x", false}));
    const Result<List> bad = json::read_content<List>(
        must(json::parse_content(R"([{"kind":"app_stopped","at_ms":1},{"kind":"nope","at_ms":2}])")));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, std::string("unknown variant `nope`, expected ") + kAllKinds);
}

} // namespace
} // namespace omba::protect
