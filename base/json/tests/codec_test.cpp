#include <gtest/gtest.h>

#include "base/json/json.h"

// Small sample records, declared the way every record of the code base is.
namespace sample {

enum class Color : uint8_t { Red, Green, Blue };
enum class Side : uint8_t { Left, Right };

struct Pair {
    uint32_t a = 0;
    std::string b;
};

struct Rule {
    std::string pattern;
    Color color = Color::Red;
    std::optional<std::string> note;
    uint8_t weight = 7;
};

struct Single {
    bool flag = false;
};

struct Nested {
    Pair pair;
    std::vector<Pair> pairs;
    std::optional<Side> side;
};

struct Hello {
    uint32_t protocol = 0;
    std::string app_version;
    uint32_t pid = 0;
};
struct Status {};
struct GateUnlock {
    std::string action;
    std::string method;
    std::string secret;
};
struct SetSeat {
    std::optional<Pair> seat;
};
struct PlannedStop {
    std::optional<Pair> ticket;
    int64_t until_ms = 0;
};
using Request = std::variant<Hello, Status, GateUnlock, SetSeat, PlannedStop>;

struct Envelope {
    uint64_t id = 0;
    omba::json::Value msg;
};

struct Reply {
    uint64_t id = 0;
    Request msg;
};

struct Line {
    std::string id;
    std::string detail;
    std::vector<uint32_t> tags;
};

} // namespace sample

namespace omba::json {

template <>
struct Enum<sample::Color> {
    static constexpr std::string_view name = "Color";
    static constexpr std::array<std::string_view, 3> words{"red", "green", "blue"};
};
template <>
struct Enum<sample::Side> {
    static constexpr std::string_view name = "Side";
    static constexpr std::array<std::string_view, 2> words{"left", "right"};
};
template <>
struct Record<sample::Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr auto members = json::members(required("a", &sample::Pair::a), required("b", &sample::Pair::b));
};
template <>
struct Record<sample::Rule> {
    static constexpr std::string_view name = "Rule";
    static constexpr auto members =
        json::members(required("pattern", &sample::Rule::pattern), required("color", &sample::Rule::color),
                      optional("note", &sample::Rule::note, SkipIfNone), defaulted("weight", &sample::Rule::weight));
};
template <>
struct Record<sample::Single> {
    static constexpr std::string_view name = "Single";
    static constexpr auto members = json::members(required("flag", &sample::Single::flag));
};
template <>
struct Record<sample::Nested> {
    static constexpr std::string_view name = "Nested";
    static constexpr auto members =
        json::members(required("pair", &sample::Nested::pair), defaulted("pairs", &sample::Nested::pairs),
                      optional("side", &sample::Nested::side));
};
template <>
struct Record<sample::Hello> {
    static constexpr std::string_view name = "Hello";
    static constexpr auto members =
        json::members(required("protocol", &sample::Hello::protocol),
                      required("app_version", &sample::Hello::app_version), required("pid", &sample::Hello::pid));
};
template <>
struct Record<sample::GateUnlock> {
    static constexpr std::string_view name = "GateUnlock";
    static constexpr auto members =
        json::members(required("action", &sample::GateUnlock::action),
                      required("method", &sample::GateUnlock::method), defaulted("secret", &sample::GateUnlock::secret));
};
template <>
struct Record<sample::SetSeat> {
    static constexpr std::string_view name = "SetSeat";
    static constexpr auto members = json::members(optional_in_object("seat", &sample::SetSeat::seat));
};
template <>
struct Record<sample::PlannedStop> {
    static constexpr std::string_view name = "PlannedStop";
    static constexpr auto members =
        json::members(optional("ticket", &sample::PlannedStop::ticket), required("until_ms", &sample::PlannedStop::until_ms));
};
template <>
struct Union<sample::Request> {
    static constexpr std::string_view name = "Request";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 5> words{"hello", "status", "gate_unlock", "set_seat",
                                                           "planned_stop"};
    static constexpr std::array<std::string_view, 5> variants{"Hello", "Status", "GateUnlock", "SetSeat",
                                                              "PlannedStop"};
};
template <>
struct Record<sample::Envelope> {
    static constexpr std::string_view name = "Envelope";
    static constexpr auto members =
        json::members(required("id", &sample::Envelope::id), required("msg", &sample::Envelope::msg));
};
template <>
struct Record<sample::Reply> {
    static constexpr std::string_view name = "Reply";
    static constexpr auto members =
        json::members(required("id", &sample::Reply::id), required("msg", &sample::Reply::msg));
};

template <>
struct Record<sample::Line> {
    static constexpr std::string_view name = "Line";
    static constexpr auto members =
        json::members(required("id", &sample::Line::id), defaulted("detail", &sample::Line::detail, SkipIfEmpty),
                      defaulted("tags", &sample::Line::tags, SkipIfEmpty));
};

namespace {

using namespace sample;

enum class From { Text, Value, Content };

template <class T>
std::string outcome(From from, std::string_view text) {
    Result<T> r = [&]() -> Result<T> {
        if (from == From::Text)
            return read_text<T>(text);
        Result<Value> v = from == From::Value ? parse(text) : parse_content(text);
        if (!v)
            return std::move(v).error();
        return from == From::Value ? read_value<T>(*v) : read_content<T>(*v);
    }();
    if (!r)
        return r.error().message;
    return "ok " + to_text(*r);
}

struct Case {
    const char* desc;
    From from;
    const char* text;
    const char* expected; // "ok <compact text>" or the error text
};

void run(const char* type, const Case& c, const std::string& got) {
    EXPECT_EQ(got, c.expected) << type << ": " << c.desc << " [" << c.text << "]";
}

TEST(RecordCodec, ConformanceOfMessages) {
    const Case rule_cases[] = {
        {"object form", From::Text, R"({"pattern":"x","color":"green"})", R"(ok {"pattern":"x","color":"green","weight":7})"},
        {"unknown keys ignored", From::Text, R"({"zzz":[1,{"q":2}],"pattern":"x","color":"blue","note":"n"})",
         R"(ok {"pattern":"x","color":"blue","note":"n","weight":7})"},
        {"null optional is absent", From::Text, R"({"pattern":"x","color":"red","note":null})",
         R"(ok {"pattern":"x","color":"red","weight":7})"},
        {"missing field", From::Text, R"({"color":"red"})", "missing field `pattern` at line 1 column 15"},
        {"missing from value", From::Value, R"({"color":"red"})", "missing field `pattern`"},
        {"first missing in declaration order", From::Value, R"({"weight":1})", "missing field `pattern`"},
        {"duplicate field", From::Text, R"({"pattern":"a","pattern":"b","color":"red"})",
         "duplicate field `pattern` at line 1 column 24"},
        {"duplicate in content", From::Content, R"({"pattern":"a","pattern":"b","color":"red"})",
         "duplicate field `pattern`"},
        {"value keeps later", From::Value, R"({"pattern":"a","pattern":"b","color":"red"})",
         R"(ok {"pattern":"b","color":"red","weight":7})"},
        {"null for a required text", From::Text, R"({"pattern":null,"color":"red"})",
         "invalid type: null, expected a string at line 1 column 15"},
        {"null for a defaulted integer", From::Value, R"({"pattern":"x","color":"red","weight":null})",
         "invalid type: null, expected u8"},
        {"wrong kind of record", From::Text, R"("rule")", "invalid type: string \"rule\", expected struct Rule at line 1 column 6"},
        {"record from a number", From::Value, "5", "invalid type: integer `5`, expected struct Rule"},
        {"record from a float", From::Value, "1.5", "invalid type: floating point `1.5`, expected struct Rule"},
        {"record from bool", From::Value, "true", "invalid type: boolean `true`, expected struct Rule"},
        {"record from null", From::Value, "null", "invalid type: null, expected struct Rule"},
        {"unknown variant", From::Text, R"({"pattern":"x","color":"Red"})",
         "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 28"},
        {"enum as one-member object", From::Text, R"({"pattern":"x","color":{"blue":null}})",
         R"(ok {"pattern":"x","color":"blue","weight":7})"},
        {"enum object from value", From::Value, R"({"pattern":"x","color":{"blue":null}})",
         R"(ok {"pattern":"x","color":"blue","weight":7})"},
        {"enum object with payload", From::Value, R"({"pattern":"x","color":{"blue":1}})",
         "invalid type: integer `1`, expected unit"},
        {"enum object of two members", From::Value, R"({"pattern":"x","color":{"blue":null,"red":null}})",
         "invalid value: map, expected map with a single key"},
        {"enum from number in value", From::Value, R"({"pattern":"x","color":3})",
         "invalid type: integer `3`, expected string or map"},
        {"u8 overflow", From::Text, R"({"pattern":"x","color":"red","weight":256})",
         "invalid value: integer `256`, expected u8 at line 1 column 41"},
        {"u8 negative", From::Value, R"({"pattern":"x","color":"red","weight":-1})",
         "invalid value: integer `-1`, expected u8"},
        {"u8 float", From::Value, R"({"pattern":"x","color":"red","weight":1.0})",
         "invalid type: floating point `1.0`, expected u8"},
        {"positional full", From::Text, R"(["x","green","n",3])", R"(ok {"pattern":"x","color":"green","note":"n","weight":3})"},
        {"positional trailing defaults", From::Text, R"(["x","green"])", R"(ok {"pattern":"x","color":"green","weight":7})"},
        {"positional too short", From::Text, R"(["x"])", "invalid length 1, expected struct Rule with 4 elements at line 1 column 5"},
        {"positional empty", From::Value, R"([])", "invalid length 0, expected struct Rule with 4 elements"},
        {"positional too long from text", From::Text, R"(["x","red",null,1,2])", "trailing characters at line 1 column 19"},
        {"positional too long from value", From::Value, R"(["x","red",null,1,2])",
         "invalid length 5, expected fewer elements in array"},
        {"positional too long from content", From::Content, R"(["x","red",null,1,2])",
         "invalid length 5, expected 4 elements in sequence"},
        {"positional trailing comma", From::Text, R"(["x","red",null,1,])", "trailing comma at line 1 column 19"},
        {"string quoting in found", From::Value, R"({"pattern":"x","color":"red","weight":"a\"\\\t\n\r"})",
         R"(invalid type: string "a\"\\\t\n\r", expected u8)"},
    };
    for (const auto& c : rule_cases)
        run("Rule", c, outcome<Rule>(c.from, c.text));

    const Case single_cases[] = {
        {"one element", From::Value, "[]", "invalid length 0, expected struct Single with 1 element"},
        {"one element in sequence", From::Content, "[true,false]", "invalid length 2, expected 1 element in sequence"},
        {"boolean expected", From::Value, R"({"flag":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
    };
    for (const auto& c : single_cases)
        run("Single", c, outcome<Single>(c.from, c.text));

    const Case nested_cases[] = {
        {"nested missing field position", From::Text, "{\"pair\":{\"a\":1}}", "missing field `b` at line 1 column 15"},
        {"nested list element error", From::Text, R"({"pair":{"a":1,"b":"x"},"pairs":[{"a":1,"b":"y"},{"a":-1,"b":"z"}]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 56"},
        {"list from map", From::Value, R"({"pair":[1,"x"],"pairs":{}})", "invalid type: map, expected a sequence"},
        {"optional enum", From::Value, R"({"pair":[1,"x"],"side":"left"})",
         R"(ok {"pair":{"a":1,"b":"x"},"pairs":[],"side":"left"})"},
        {"absent optional written as null", From::Value, R"({"pair":[1,"x"]})",
         R"(ok {"pair":{"a":1,"b":"x"},"pairs":[],"side":null})"},
    };
    for (const auto& c : nested_cases)
        run("Nested", c, outcome<Nested>(c.from, c.text));
}

TEST(RecordCodec, TaggedUnionConformance) {
    const Case cases[] = {
        {"object form", From::Value, R"({"kind":"hello","protocol":1,"app_version":"v","pid":42})",
         R"(ok {"kind":"hello","protocol":1,"app_version":"v","pid":42})"},
        {"positional form", From::Value, R"(["hello",1,"v",42])", R"(ok {"kind":"hello","protocol":1,"app_version":"v","pid":42})"},
        {"missing tag", From::Value, "{}", "missing field `kind`"},
        {"empty array", From::Value, "[]", "missing field `kind`"},
        {"tag not a string", From::Value, R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
        {"unknown kind", From::Value, R"({"kind":"nope"})",
         "unknown variant `nope`, expected one of `hello`, `status`, `gate_unlock`, `set_seat`, `planned_stop`"},
        {"not an object", From::Value, "5", "invalid type: integer `5`, expected internally tagged enum Request"},
        {"later tag wins in a value", From::Value,
         R"({"kind":"status","kind":"hello","protocol":1,"app_version":"v","pid":2})",
         R"(ok {"kind":"hello","protocol":1,"app_version":"v","pid":2})"},
        {"repeated tag from text", From::Text, R"({"kind":"status","kind":"hello"})",
         "duplicate field `kind` at line 1 column 23"},
        {"unit variant ignores members", From::Value, R"({"kind":"status","x":[1]})", R"(ok {"kind":"status"})"},
        {"unit variant with elements", From::Value, R"(["status",1])", "invalid length 1, expected 0 elements in sequence"},
        {"payload error names the field", From::Value, R"({"kind":"hello","protocol":true})",
         "invalid type: boolean `true`, expected u32"},
        {"pid negative", From::Value, R"({"kind":"hello","protocol":1,"app_version":"v","pid":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"pid float", From::Value, R"({"kind":"hello","protocol":1,"app_version":"v","pid":1.0})",
         "invalid type: floating point `1.0`, expected u32"},
        {"first missing in table order", From::Value, R"({"kind":"hello","app_version":"v"})",
         "missing field `protocol`"},
        {"wrong field in name order", From::Value, R"({"kind":"hello","protocol":"a","app_version":1,"pid":2})",
         "invalid type: integer `1`, expected a string"},
        {"default secret", From::Value, R"({"kind":"gate_unlock","action":"a","method":"m"})",
         R"(ok {"kind":"gate_unlock","action":"a","method":"m","secret":""})"},
        {"null secret refused", From::Value, R"({"kind":"gate_unlock","action":"a","method":"m","secret":null})",
         "invalid type: null, expected a string"},
        {"positional short", From::Value, R"(["gate_unlock","a"])",
         "invalid length 1, expected struct variant Request::GateUnlock with 3 elements"},
        {"positional default", From::Value, R"(["gate_unlock","a","m"])",
         R"(ok {"kind":"gate_unlock","action":"a","method":"m","secret":""})"},
        {"positional surplus", From::Value, R"(["gate_unlock","a","m","s",1])",
         "invalid length 4, expected 3 elements in sequence"},
        {"seat null", From::Value, R"({"kind":"set_seat","seat":null})", R"(ok {"kind":"set_seat","seat":null})"},
        {"seat missing in object", From::Value, R"({"kind":"set_seat"})", R"(ok {"kind":"set_seat","seat":null})"},
        {"seat missing in array", From::Value, R"(["set_seat"])",
         "invalid length 0, expected struct variant Request::SetSeat with 1 element"},
        {"ticket missing in array", From::Value, R"(["planned_stop"])",
         "invalid length 1, expected struct variant Request::PlannedStop with 2 elements"},
        {"nested record missing field", From::Value, R"({"kind":"set_seat","seat":{"a":1}})", "missing field `b`"},
        {"nested record surplus", From::Value, R"({"kind":"set_seat","seat":[1,"x",3]})",
         "invalid length 3, expected 2 elements in sequence"},
        {"payload error from text has no position at top", From::Text, R"({"kind":"hello"})",
         "missing field `protocol`"},
        {"scalar from text", From::Text, "5", "invalid type: integer `5`, expected internally tagged enum Request at line 1 column 1"},
    };
    for (const auto& c : cases)
        run("Request", c, outcome<Request>(c.from, c.text));
}

TEST(RecordCodec, EnvelopeReading) {
    const Case cases[] = {
        {"members in any order, extra ignored", From::Text, R"({"msg":{"kind":"status"},"x":[1,2],"id":7})",
         R"(ok {"id":7,"msg":{"kind":"status"}})"},
        {"negative id", From::Text, R"({"id":-1,"msg":1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {"missing id before msg", From::Text, "{}", "missing field `id` at line 1 column 2"},
        {"missing msg", From::Text, R"({"id":1})", "missing field `msg` at line 1 column 8"},
        {"second id", From::Text, R"({"id":1,"id":2,"msg":null})", "duplicate field `id` at line 1 column 12"},
        {"array form", From::Text, R"([5,null])", R"(ok {"id":5,"msg":null})"},
        {"array too short", From::Text, "[5]", "invalid length 1, expected struct Envelope with 2 elements at line 1 column 3"},
        {"array too long", From::Text, "[5,null,1]", "trailing characters at line 1 column 9"},
        {"other value", From::Text, "true", "invalid type: boolean `true`, expected struct Envelope at line 1 column 4"},
        {"trailing text", From::Text, R"({"id":1,"msg":2} x)", "trailing characters at line 1 column 18"},
        {"msg keeps later key", From::Text, R"({"id":1,"msg":{"a":1,"a":2}})", R"(ok {"id":1,"msg":{"a":2}})"},
        {"a line that is not JSON", From::Text, "hello", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases)
        run("Envelope", c, outcome<Envelope>(c.from, c.text));
}

TEST(RecordCodec, UnionInsideARecordFromTextIsPlacedAtTheRecordsEnd) {
    EXPECT_EQ(outcome<Reply>(From::Text, R"({"id":1,"msg":{"kind":"hello","pid":1}})"),
              "missing field `protocol` at line 1 column 39");
    EXPECT_EQ(outcome<Reply>(From::Text, R"({"id":1,"msg":{"kind":"status","x":{"y":1,"y":2}}})"),
              R"(ok {"id":1,"msg":{"kind":"status"}})");
}

TEST(RecordCodec, RepeatedMemberAndSurplusElements) {
    EXPECT_EQ(outcome<Pair>(From::Text, R"({"a":1,"a":2})"), "duplicate field `a` at line 1 column 10");
    EXPECT_EQ(must(parse(R"({"a":1,"a":2})")).find("a")->as_unsigned(), 2u);
    EXPECT_EQ(outcome<Pair>(From::Text, R"([1,"x",3])"), "trailing characters at line 1 column 8");
    EXPECT_EQ(outcome<Pair>(From::Value, R"([1,"x",3])"), "invalid length 3, expected fewer elements in array");
}

TEST(RecordCodec, WritesInDeclarationOrderAndValuesSorted) {
    Rule rule{"p", Color::Blue, std::string("n"), 3};
    EXPECT_EQ(to_text(rule), R"({"pattern":"p","color":"blue","note":"n","weight":3})");
    EXPECT_EQ(write_compact(to_value(rule)), R"({"color":"blue","note":"n","pattern":"p","weight":3})");
    EXPECT_EQ(to_text(rule, Layout::Pretty), "{\n  \"pattern\": \"p\",\n  \"color\": \"blue\",\n  \"note\": \"n\",\n  \"weight\": 3\n}");
    Request hello = Hello{1, "v", 2};
    EXPECT_EQ(to_text(hello), R"({"kind":"hello","protocol":1,"app_version":"v","pid":2})");
    EXPECT_EQ(write_compact(to_value(hello)), R"({"app_version":"v","kind":"hello","pid":2,"protocol":1})");
}

TEST(RecordCodec, RoundTripsThroughEveryForm) {
    Nested n{{5, "five"}, {{1, "a"}, {2, "b"}}, Side::Right};
    std::string text = to_text(n);
    EXPECT_EQ(to_text(must(read_text<Nested>(text))), text);
    EXPECT_EQ(to_text(must(read_value<Nested>(to_value(n)))), text);
    EXPECT_EQ(to_text(must(read_text<Nested>(to_text(n, Layout::Pretty)))), text);
}

TEST(RecordCodec, EmptyMembersLeftOutWhenAsked) {
    EXPECT_EQ(to_text(Line{"a", "", {}}), R"({"id":"a"})");
    EXPECT_EQ(write_compact(to_value(Line{"a", "", {}})), R"({"id":"a"})");
    EXPECT_EQ(to_text(Line{"a", "d", {1}}), R"({"id":"a","detail":"d","tags":[1]})");
    EXPECT_EQ(write_compact(to_value(Line{"a", "d", {1}})), R"({"detail":"d","id":"a","tags":[1]})");
    EXPECT_EQ(outcome<Line>(From::Text, R"({"id":"a"})"), R"(ok {"id":"a"})");
    EXPECT_EQ(outcome<Line>(From::Value, R"(["a"])"), R"(ok {"id":"a"})");
    EXPECT_EQ(outcome<Line>(From::Value, R"({"id":"a","detail":null})"), "invalid type: null, expected a string");
}

TEST(RecordCodec, PairsAreTwoElementArrays) {
    using Entry = std::pair<std::string, int64_t>;
    struct Case {
        From from;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {From::Text, R"(["m",-5])", R"(ok ["m",-5])"},
        {From::Value, R"(["m",5])", R"(ok ["m",5])"},
        {From::Text, R"(["m"])", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
        {From::Value, "[]", "invalid length 0, expected a tuple of size 2"},
        {From::Text, R"(["m",1,2])", "trailing characters at line 1 column 8"},
        {From::Value, R"(["m",1,2])", "invalid length 3, expected fewer elements in array"},
        {From::Value, R"({"m":1})", "invalid type: map, expected a tuple of size 2"},
        {From::Text, R"([1,1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome<Entry>(c.from, c.text), c.expected) << c.text;
}

TEST(RecordCodec, RefusedReadLeavesNoPartialValueBehind) {
    Result<Rule> r = read_text<Rule>(R"({"pattern":"x","color":"nope"})");
    EXPECT_FALSE(r.ok());
}

} // namespace
} // namespace omba::json

namespace omba::json {
namespace {

TEST(RecordCodec, TextKeyedMaps) {
    using Map = std::map<std::string, uint32_t>;
    EXPECT_EQ(to_text(must(read_text<Map>(R"({"b":2,"a":1,"b":3})"))), R"({"a":1,"b":3})");
    EXPECT_EQ(read_text<Map>(R"({"a":"x"})").error().message, R"(invalid type: string "x", expected u32 at line 1 column 8)");
    EXPECT_EQ(read_value<Map>(must(parse("[1]"))).error().message, "invalid type: sequence, expected a map");
    EXPECT_EQ(write_compact(to_value(Map{{"z", 1}, {"a", 2}})), R"({"a":2,"z":1})");
}

} // namespace
} // namespace omba::json

namespace sample {
struct Carrier {
    omba::json::Value value;
};
struct Plain {};
using Carried = std::variant<Carrier, Plain>;
} // namespace sample

namespace omba::json {
template <>
struct Record<sample::Carrier> {
    static constexpr std::string_view name = "Carrier";
    static constexpr auto members = json::members(required("value", &sample::Carrier::value));
};
template <>
struct Union<sample::Carried> {
    static constexpr std::string_view name = "Carried";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 2> words{"carrier", "plain"};
    static constexpr std::array<std::string_view, 2> variants{"Carrier", "Plain"};
};

namespace {

// A generic value inside a tagged message is a generic value however the
// message was read: sorted, the later of two keys kept, at every depth.
TEST(RecordCodec, GenericValueInsideAUnionIsSortedWhateverTheSource) {
    const char* text = R"({"kind":"carrier","value":{"b":[{"z":1,"y":2}],"a":1,"a":3}})";
    const std::string expected = R"({"a":3,"b":[{"y":2,"z":1}]})";
    auto from_text = must(read_text<sample::Carried>(text));
    EXPECT_EQ(canonical(std::get<sample::Carrier>(from_text).value, NullMembers::Keep), expected);
    auto from_content = must(read_content<sample::Carried>(must(parse_content(text))));
    EXPECT_EQ(canonical(std::get<sample::Carrier>(from_content).value, NullMembers::Keep), expected);
    EXPECT_EQ(std::get<sample::Carrier>(from_text).value, must(parse(R"({"a":3,"b":[{"y":2,"z":1}]})")));
}

} // namespace
} // namespace omba::json

namespace omba::json {
namespace {

using sample::Rule;

std::string every_defaulted(From from, std::string_view text) {
    Result<EveryMemberDefaulted<Rule>> r = [&]() -> Result<EveryMemberDefaulted<Rule>> {
        if (from == From::Text)
            return read_text<EveryMemberDefaulted<Rule>>(text);
        Result<Value> v = from == From::Value ? parse(text) : parse_content(text);
        if (!v)
            return std::move(v).error();
        return from == From::Value ? read_value<EveryMemberDefaulted<Rule>>(*v)
                                   : read_content<EveryMemberDefaulted<Rule>>(*v);
    }();
    if (!r)
        return r.error().message;
    return "ok " + to_text(r->value);
}

TEST(RecordCodec, EveryMemberDefaultedReadsWhatTheRecordWouldRefuse) {
    const Case cases[] = {
        {"empty object", From::Text, "{}", R"(ok {"pattern":"","color":"red","weight":7})"},
        {"empty array", From::Text, "[]", R"(ok {"pattern":"","color":"red","weight":7})"},
        {"short array", From::Text, R"(["p"])", R"(ok {"pattern":"p","color":"red","weight":7})"},
        {"some keys", From::Text, R"({"color":"blue","zzz":{"a":[1]}})", R"(ok {"pattern":"","color":"blue","weight":7})"},
        {"everything", From::Text, R"({"pattern":"p","color":"green","note":"n","weight":1})",
         R"(ok {"pattern":"p","color":"green","note":"n","weight":1})"},
        {"repeated key", From::Text, R"({"color":"blue", "color":"red"})", "duplicate field `color` at line 1 column 24"},
        {"wrong type", From::Text, R"({"weight":"7"})", "invalid type: string \"7\", expected u8 at line 1 column 13"},
        {"not a record", From::Text, "7", "invalid type: integer `7`, expected struct Rule at line 1 column 1"},
        {"long array", From::Text, R"(["p","red",null,1,2])", "trailing characters at line 1 column 19"},
        {"empty object value", From::Value, "{}", R"(ok {"pattern":"","color":"red","weight":7})"},
        {"empty object content", From::Content, "{}", R"(ok {"pattern":"","color":"red","weight":7})"},
        {"repeated key content", From::Content, R"({"color":"blue","color":"red"})", "duplicate field `color`"},
    };
    for (const auto& c : cases)
        run("EveryMemberDefaulted<Rule>", c, every_defaulted(c.from, c.text));
    // The record itself still needs its required members.
    EXPECT_EQ(outcome<Rule>(From::Text, "{}"), "missing field `pattern` at line 1 column 2");
    EXPECT_EQ(outcome<Rule>(From::Text, "[]"), "invalid length 0, expected struct Rule with 4 elements at line 1 column 2");
}

} // namespace
} // namespace omba::json
