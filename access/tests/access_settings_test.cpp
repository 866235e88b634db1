#include "access/access_settings.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace omba::access {
namespace {

enum class From { Text, Value };

template <class T> std::string read_outcome(From from, std::string_view text) {
    Result<T> r = [&]() -> Result<T> {
        if (from == From::Text)
            return json::read_text<T>(text);
        Result<json::Value> v = json::parse(text);
        if (!v)
            return std::move(v).error();
        return json::read_value<T>(*v);
    }();
    if (!r)
        return r.error().message;
    return "ok " + json::to_text(*r);
}

struct ReadCase {
    const char* desc;
    From from;
    const char* text;
    const char* expected;
};

constexpr const char* kDefaults =
    R"(ok {"password_enabled":true,"sentence_enabled":false,"delayed_enabled":false,"delay_mins":120,"window_mins":5,"scheduled_enabled":false,"schedules":[]})";

TEST(AccessSettings, ReadsWithDefaultsInBothForms) {
    const ReadCase cases[] = {
        {"empty object", From::Text, "{}", kDefaults},
        {"empty array", From::Text, "[]", kDefaults},
        {"empty array from a value", From::Value, "[]", kDefaults},
        {"some trailing elements", From::Value, "[false,true,true,1]",
         R"(ok {"password_enabled":false,"sentence_enabled":true,"delayed_enabled":true,"delay_mins":1,"window_mins":5,"scheduled_enabled":false,"schedules":[]})"},
        {"values used as they stand", From::Value, R"({"delay_mins":0,"window_mins":18446744073709551615})",
         R"(ok {"password_enabled":true,"sentence_enabled":false,"delayed_enabled":false,"delay_mins":0,"window_mins":18446744073709551615,"scheduled_enabled":false,"schedules":[]})"},
        {"schedules in both forms", From::Value,
         R"({"scheduled_enabled":true,"schedules":[{"weekday":-1,"hour":7,"minute":30,"duration_mins":60},[6,23,59,1440]]})",
         R"(ok {"password_enabled":true,"sentence_enabled":false,"delayed_enabled":false,"delay_mins":120,"window_mins":5,"scheduled_enabled":true,"schedules":[{"weekday":-1,"hour":7,"minute":30,"duration_mins":60},{"weekday":6,"hour":23,"minute":59,"duration_mins":1440}]})"},
        {"out-of-range window kept as read", From::Value, R"({"schedules":[[9,99,99,0]]})",
         R"(ok {"password_enabled":true,"sentence_enabled":false,"delayed_enabled":false,"delay_mins":120,"window_mins":5,"scheduled_enabled":false,"schedules":[{"weekday":9,"hour":99,"minute":99,"duration_mins":0}]})"},
        {"eight elements", From::Value, "[true,false,false,120,5,false,[],1]",
         "invalid length 8, expected fewer elements in array"},
        {"null flag", From::Value, R"({"password_enabled":null})", "invalid type: null, expected a boolean"},
        {"negative delay", From::Value, R"({"delay_mins":-1})", "invalid value: integer `-1`, expected u64"},
        {"duplicate", From::Text, R"({"delay_mins":1,"delay_mins":2})",
         "duplicate field `delay_mins` at line 1 column 28"},
        {"not a record", From::Value, R"("open")", R"(invalid type: string "open", expected struct AccessSettings)"},
        {"schedule without duration", From::Value, R"({"schedules":[{"weekday":1,"hour":2,"minute":3}]})",
         "missing field `duration_mins`"},
        {"schedule of three elements", From::Value, R"({"schedules":[[1,2,3]]})",
         "invalid length 3, expected struct AccessSchedule with 4 elements"},
        {"schedule of five elements", From::Value, R"({"schedules":[[1,2,3,4,5]]})",
         "invalid length 5, expected fewer elements in array"},
        {"weekday below i8", From::Value, R"({"schedules":[[-129,0,0,1]]})",
         "invalid value: integer `-129`, expected i8"},
        {"hour above u8", From::Value, R"({"schedules":[[0,256,0,1]]})", "invalid value: integer `256`, expected u8"},
        {"duration above u32", From::Value, R"({"schedules":[[0,0,0,4294967296]]})",
         "invalid value: integer `4294967296`, expected u32"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_outcome<AccessSettings>(c.from, c.text), c.expected) << c.desc;
}

TEST(AccessSettings, WritesEveryKeyAndRoundTrips) {
    AccessSettings settings;
    settings.sentence_enabled = true;
    settings.schedules = {{-1, 0, 0, 1}, {3, 12, 15, 90}};
    const std::string pretty = json::to_text(settings, json::Layout::Pretty);
    EXPECT_EQ(pretty.substr(0, 30), "{\n  \"password_enabled\": true,\n");
    EXPECT_EQ(must(json::read_text<AccessSettings>(pretty)), settings);
    EXPECT_EQ(must(json::read_value<AccessSettings>(json::to_value(settings))), settings);
    EXPECT_EQ(json::to_text(AccessSchedule{2, 8, 0, 30}), R"({"weekday":2,"hour":8,"minute":0,"duration_mins":30})");
}

} // namespace
} // namespace omba::access
