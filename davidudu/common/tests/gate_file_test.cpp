// The Davidudu's gate file and the gate configuration request's `config`.

#include <gtest/gtest.h>

#include "davidudu/common/gate_file.h"
#include "governed/tests/read_outcome.h"

namespace omba::davidudu {
namespace {

using governed::testing::From;
using governed::testing::outcome;

constexpr const char* kDefaultGateText = R"({
  "key_b64": "",
  "configured": false,
  "settings": {
    "password_enabled": true,
    "sentence_enabled": false,
    "delayed_enabled": false,
    "delay_mins": 120,
    "window_mins": 5,
    "scheduled_enabled": false,
    "schedules": []
  },
  "password": null,
  "sentence": null,
  "sentence_text": null,
  "delay": null,
  "open_until_ms": null,
  "failures": 0,
  "lockouts": 0,
  "locked_out_until_ms": null,
  "spent": [],
  "cloud_governed": false
})";

GateFile full_gate() {
    GateFile gate;
    gate.key_b64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    gate.configured = true;
    gate.settings.sentence_enabled = true;
    gate.settings.schedules = {{-1, 23, 59, 1440}, {6, 0, 0, 1}};
    gate.password = access::PasswordRecord{"c2FsdA==", "aGFzaA=="};
    gate.sentence = access::PasswordRecord{"czI=", "aDI="};
    gate.sentence_text = "the \"quiet\" hour\n";
    gate.delay = DelayRequest{1700000000000, -3};
    gate.open_until_ms = -9223372036854775807 - 1;
    gate.failures = 4294967295u;
    gate.lockouts = 3;
    gate.locked_out_until_ms = 1700000060000;
    gate.spent = {{"mac-1", 1700000900000}, {"mac-2", 0}};
    gate.cloud_governed = true;
    return gate;
}

TEST(GateFile, DefaultGateWritesEveryMember) {
    EXPECT_EQ(write_gate_file(GateFile{}), kDefaultGateText);
    EXPECT_EQ(must(json::read_text<GateFile>(kDefaultGateText)), GateFile{});
    EXPECT_EQ(must(json::read_text<GateFile>("{}")), GateFile{});
    EXPECT_EQ(must(json::read_text<GateFile>("[]")), GateFile{});
}

TEST(GateFile, FullGateRoundTrips) {
    const GateFile gate = full_gate();
    const std::string text = write_gate_file(gate);
    EXPECT_EQ(must(json::read_text<GateFile>(text)), gate);
    EXPECT_NE(text.find("  \"password\": {\n    \"salt_b64\": \"c2FsdA==\",\n    \"hash_b64\": \"aGFzaA==\"\n  },\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"spent\": [\n    [\n      \"mac-1\",\n      1700000900000\n    ],\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"weekday\": -1,"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"delay\": {\n    \"requested_ms\": 1700000000000,\n    \"elapsed_ms\": -3\n  },"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.back(), '}');
}

TEST(GateFile, Readers) {
    struct Case {
        const char* desc;
        const char* text;
        const char* expected; // a prefix of the compact reading after "ok ", or the error
    };
    const Case cases[] = {
        {"unknown member", R"({"notes":"x","failures":2})", nullptr},
        {"failures negative", R"({"failures":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {"failures past u32", R"({"failures":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        {"spent entry of one", R"({"spent":[["m"]]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 15"},
        {"spent entry of three", R"({"spent":[["m",1,2]]})", "trailing characters at line 1 column 18"},
        {"repeated salt", "{\"password\":{\"salt_b64\":\"a\",\"salt_b64\":\"b\",\"hash_b64\":\"c\"}}",
         "duplicate field `salt_b64` at line 1 column 38"},
        {"record without hash", R"({"password":{"salt_b64":"a"}})", "missing field `hash_b64` at line 1 column 28"},
        {"delay without elapsed", R"({"delay":{"requested_ms":1}})", "missing field `elapsed_ms` at line 1 column 27"},
        {"short delay array", R"({"delay":[1]})",
         "invalid length 1, expected struct DelayRequest with 2 elements at line 1 column 12"},
        {"schedule weekday 200", R"({"settings":{"schedules":[[200,1,1,1]]}})",
         "invalid value: integer `200`, expected i8 at line 1 column 30"},
        {"schedule without duration", R"({"settings":{"schedules":[{"weekday":1,"hour":1,"minute":1}]}})",
         "missing field `duration_mins` at line 1 column 59"},
        {"cut off", "{\n  \"key_b64\": \"abc", "EOF while parsing a string at line 2 column 17"},
        {"empty file", "", "EOF while parsing a value at line 1 column 0"},
        {"not a record", "7", "invalid type: integer `7`, expected struct GateFile at line 1 column 1"},
    };
    for (const Case& c : cases) {
        const std::string got = outcome<GateFile>(c.text);
        if (c.expected)
            EXPECT_EQ(got, c.expected) << c.desc;
        else
            EXPECT_EQ(got.rfind("ok ", 0), 0u) << c.desc << ": " << got;
    }
}

TEST(GateConfig, ReadsTheRequestsConfig) {
    struct Case {
        const char* desc;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"a string", R"("x")", "gate settings: invalid type: string \"x\", expected struct GateConfigInput"},
        {"null", "null", "gate settings: invalid type: null, expected struct GateConfigInput"},
        {"record without hash", R"({"password_record":{"salt_b64":"s"}})", "gate settings: missing field `hash_b64`"},
        {"password a number", R"({"password":5})", "gate settings: invalid type: integer `5`, expected a string"},
        {"settings of two booleans", R"({"settings":[false,true]})", nullptr},
        {"empty", "{}", nullptr},
    };
    for (const Case& c : cases) {
        Result<GateConfigInput> read = read_gate_config(must(json::parse(c.value)));
        if (c.expected) {
            ASSERT_FALSE(read.ok()) << c.desc;
            EXPECT_EQ(read.error().message, c.expected) << c.desc;
        } else {
            EXPECT_TRUE(read.ok()) << c.desc << ": " << read.error().message;
        }
    }
    const GateConfigInput two = must(read_gate_config(must(json::parse(R"({"settings":[false,true]})"))));
    ASSERT_TRUE(two.settings);
    EXPECT_FALSE(two.settings->password_enabled);
    EXPECT_TRUE(two.settings->sentence_enabled);
    EXPECT_EQ(two.settings->delay_mins, 120u);
    EXPECT_EQ(must(read_gate_config(must(json::parse("{}")))), GateConfigInput{});
    const GateConfigInput nulls =
        must(read_gate_config(must(json::parse(R"({"password":null,"sentence_record":null,"zzz":1})"))));
    EXPECT_EQ(nulls, GateConfigInput{});
}

} // namespace
} // namespace omba::davidudu
