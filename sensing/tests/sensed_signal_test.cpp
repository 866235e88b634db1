#include "sensing/sensed_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/json.h"

namespace omba::sensing {
namespace {

std::string written(const SensedSignal& s) {
    return json::write_compact(must(s.to_json()));
}

TEST(SensedSignal, JsonRows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* desc;
        SensedSignal signal;
        std::string json;
    } rows[] = {
        {"kind, timestamp and app only", NativeFocus{"Mail", std::nullopt, std::nullopt}.to_signal(42),
         R"({"app":"Mail","timestamp":42,"type":"focus_change"})"},
        {"every field, keys in byte order",
         SensedSignal{7, 1.5, "idle", "Safari", "https://x.test/", "X", "news", true},
         R"({"app":"Safari","category":"news","idle_seconds":1.5,"media_playing":true,"timestamp":7,"title":"X","type":"idle","url":"https://x.test/"})"},
        {"not-a-number idle time", SensedSignal{std::nullopt, nan, "idle", {}, {}, {}, {}, {}},
         R"({"idle_seconds":null,"type":"idle"})"},
        {"infinite idle time", SensedSignal{std::nullopt, -inf, "idle", {}, {}, {}, {}, {}},
         R"({"idle_seconds":null,"type":"idle"})"},
        {"whole idle seconds stay a number", SensedSignal{std::nullopt, 3.0, "idle", {}, {}, {}, {}, {}},
         R"({"idle_seconds":3.0,"type":"idle"})"},
        {"invalid UTF-8 gets replacement characters",
         NativeFocus{"Ma\xFFil", std::string("T\xC3"), std::nullopt}.to_signal(1),
         "{\"app\":\"Ma\xEF\xBF\xBDil\",\"timestamp\":1,\"title\":\"T\xEF\xBF\xBD\",\"type\":\"focus_change\"}"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(written(row.signal), row.json) << row.desc;
}

TEST(NativeFocus, ToSignal) {
    const SensedSignal s = NativeFocus{"Safari", "Docs", "https://docs.test/"}.to_signal(99);
    EXPECT_EQ(s, (SensedSignal{99, std::nullopt, "focus_change", "Safari", "https://docs.test/", "Docs", std::nullopt,
                               std::nullopt}));
}

} // namespace
} // namespace omba::sensing
