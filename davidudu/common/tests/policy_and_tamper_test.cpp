// The protection policy and the tamper queue as the Davidudu reads and
// writes them in "policy.json" and "tamper-queue.json".

#include <gtest/gtest.h>

#include "davidudu/common/seat_queue.h"
#include "governed/tests/read_outcome.h"
#include "protect/protection_policy.h"
#include "protect/report.h"

namespace omba::davidudu {
namespace {

using governed::testing::From;
using governed::testing::outcome;
using protect::ProtectionPolicy;
using protect::TamperEvent;
using protect::TamperKind;

constexpr const char* kDefaultPolicyText = R"({
  "version": 0,
  "level": "standard",
  "dns": {
    "enabled": false,
    "block_categories": [],
    "block_domains": [],
    "allow_domains": [],
    "safe_search": false,
    "block_encrypted_dns": false
  },
  "browsers": {
    "block_private": false,
    "safe_search": false,
    "disable_browser_dns": false,
    "block_unmanaged_browsers": false
  },
  "hardening": {
    "block_uninstall": true,
    "no_safe_boot": true,
    "no_factory_reset": true,
    "no_debugging": true,
    "no_add_user": true,
    "no_unknown_sources": true,
    "no_config_vpn": true,
    "no_config_date_time": true,
    "no_usb_file_transfer": true,
    "no_tethering": true
  },
  "apps": {
    "blocked": [],
    "hold_new": false,
    "approved": [],
    "protected": []
  },
  "hold_when_blind": false,
  "blind_grace_secs": 18
})";

TEST(PolicyFile, DefaultPolicyWritesTheFileByteForByte) {
    EXPECT_EQ(json::to_text(ProtectionPolicy{}, json::Layout::Pretty), kDefaultPolicyText);
    EXPECT_EQ(must(json::read_text<ProtectionPolicy>(kDefaultPolicyText)), ProtectionPolicy{});
}

TEST(PolicyFile, RoundTripKeepsListsInOrder) {
    ProtectionPolicy policy;
    policy.version = 18446744073709551615ull;
    policy.level = protect::ProtectionLevel::Lockdown;
    policy.dns.enabled = true;
    policy.dns.block_domains = {"b.example", "a.example", "b.example", ""};
    policy.apps.protected_apps = {"com.example.Z", "com.example.A"};
    policy.hardening.no_tethering = false;
    policy.blind_grace_secs = 4294967295u;
    const std::string text = json::to_text(policy, json::Layout::Pretty);
    EXPECT_EQ(must(json::read_text<ProtectionPolicy>(text)), policy);
    EXPECT_EQ(must(json::read_value<ProtectionPolicy>(must(json::parse(text)))), policy);
}

TEST(PolicyFile, Readers) {
    struct Case {
        const char* desc;
        const char* text;
        From from;
        std::function<void(ProtectionPolicy&)> expect; // applied to the default; null when refused
        const char* error;
    };
    auto same = [](ProtectionPolicy&) {};
    const Case cases[] = {
        {"empty object", "{}", From::Text, same, nullptr},
        {"empty array", "[]", From::Value, same, nullptr},
        {"one hardening flag", R"({"hardening":{"no_debugging":false}})", From::Text,
         [](ProtectionPolicy& p) { p.hardening.no_debugging = false; }, nullptr},
        {"dns on", R"({"dns":{"enabled":true}})", From::Value, [](ProtectionPolicy& p) { p.dns.enabled = true; },
         nullptr},
        {"unknown member skipped", R"({"colour":[1,{}],"level":"strict"})", From::Text,
         [](ProtectionPolicy& p) { p.level = protect::ProtectionLevel::Strict; }, nullptr},
        {"level as a one-key object", R"({"level":{"lockdown":null}})", From::Value,
         [](ProtectionPolicy& p) { p.level = protect::ProtectionLevel::Lockdown; }, nullptr},
        {"positional", R"([7,"lockdown"])", From::Text,
         [](ProtectionPolicy& p) {
             p.version = 7;
             p.level = protect::ProtectionLevel::Lockdown;
         },
         nullptr},
        {"repeated level, parsed value keeps the last", R"({"level":"strict","level":"lockdown"})", From::Value,
         [](ProtectionPolicy& p) { p.level = protect::ProtectionLevel::Lockdown; }, nullptr},
        {"repeated level in the file", R"({"level":"strict","level":"lockdown"})", From::Text, nullptr,
         "duplicate field `level` at line 1 column 25"},
        {"capital level", R"({"level":"Strict"})", From::Text, nullptr,
         "unknown variant `Strict`, expected one of `standard`, `strict`, `lockdown` at line 1 column 17"},
        {"level a number, from text", R"({"level":1})", From::Text, nullptr, "expected value at line 1 column 10"},
        {"level a number, from a value", R"({"level":1})", From::Value, nullptr,
         "invalid type: integer `1`, expected string or map"},
        {"level an object of two", R"({"level":{"strict":null,"lockdown":null}})", From::Value, nullptr,
         "invalid value: map, expected map with a single key"},
        {"negative version", R"({"version":-1})", From::Text, nullptr,
         "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {"version 3.0", R"({"version":3.0})", From::Value, nullptr, "invalid type: floating point `3.0`, expected u64"},
        {"grace past u32", R"({"blind_grace_secs":4294967296})", From::Value, nullptr,
         "invalid value: integer `4294967296`, expected u32"},
        {"dns null", R"({"dns":null})", From::Value, nullptr, "invalid type: null, expected struct DnsFilter"},
        {"flag null", R"({"hold_when_blind":null})", From::Value, nullptr, "invalid type: null, expected a boolean"},
        {"list element a number", R"({"apps":{"blocked":["a",1]}})", From::Value, nullptr,
         "invalid type: integer `1`, expected a string"},
        {"string version by position", R"(["3"])", From::Value, nullptr, "invalid type: string \"3\", expected u64"},
        {"nine elements, from a value", "[0,\"standard\",{},{},{},{},false,18,1]", From::Value, nullptr,
         "invalid length 9, expected fewer elements in array"},
        {"nine elements, from text", "[0,\"standard\",{},{},{},{},false,18,1]", From::Text, nullptr,
         "trailing characters at line 1 column 36"},
        {"not a record", "\"x\"", From::Value, nullptr, "invalid type: string \"x\", expected struct ProtectionPolicy"},
        {"blanks only", "  \n", From::Text, nullptr, "EOF while parsing a value at line 2 column 0"},
    };
    for (const Case& c : cases) {
        std::string expected;
        if (c.expect) {
            ProtectionPolicy p;
            c.expect(p);
            expected = "ok " + json::to_text(p);
        } else {
            expected = c.error;
        }
        EXPECT_EQ(outcome<ProtectionPolicy>(c.text, c.from), expected) << c.desc;
    }
}

constexpr const char* kQueueExample = R"({
  "events": [
    {
      "kind": "uninstall_attempt",
      "at_ms": 1700000000000,
      "detail": "an unprivileged process asked to unlock Omba for an upgrade; refused",
      "repaired": false
    }
  ],
  "dropped": 2
})";

TEST(TamperQueueFile, ExampleWritesByteForByteAndReadsBack) {
    SeatQueue queue;
    queue.events.push_back({TamperKind::UninstallAttempt, 1700000000000,
                            "an unprivileged process asked to unlock Omba for an upgrade; refused", false});
    queue.dropped = 2;
    EXPECT_EQ(json::to_text(queue, json::Layout::Pretty), kQueueExample);
    EXPECT_EQ(must(json::read_text<SeatQueue>(kQueueExample)), queue);
    EXPECT_EQ(json::to_text(SeatQueue{}, json::Layout::Pretty), "{\n  \"events\": [],\n  \"dropped\": 0\n}");
}

TEST(TamperQueueFile, EventForms) {
    const TamperEvent quiet{TamperKind::AppStopped, 1700000000000, "", false};
    EXPECT_EQ(json::to_text(quiet), R"({"kind":"app_stopped","at_ms":1700000000000,"repaired":false})");
    SeatQueue one;
    one.events.push_back(quiet);
    EXPECT_EQ(json::to_text(one, json::Layout::Pretty).find("detail"), std::string::npos);
    EXPECT_EQ(must(json::read_text<SeatQueue>(json::to_text(one, json::Layout::Pretty))), one);

    protect::ProtectorStatus status;
    status.present = true;
    EXPECT_EQ(json::to_text(status), R"({"present":true,"kind":"","version":"","tier":null,"policy_version":0,)"
                                     R"("level":"standard","needs":[]})");
    EXPECT_EQ(json::to_text(protect::AppliedItem{"dns", protect::Applied::NeedsSetup, ""}),
              R"({"id":"dns","state":"needs_setup"})");
}

TEST(TamperQueueFile, Readers) {
    struct Case {
        const char* desc;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"empty object", "{}", R"(ok {"events":[],"dropped":0})"},
        {"empty array", "[]", R"(ok {"events":[],"dropped":0})"},
        {"kind and time only", R"({"events":[{"kind":"boot_gap","at_ms":-5}]})",
         R"(ok {"events":[{"kind":"boot_gap","at_ms":-5,"repaired":false}],"dropped":0})"},
        {"kind as a one-key object", R"({"events":[{"kind":{"boot_gap":null},"at_ms":1}]})",
         R"(ok {"events":[{"kind":"boot_gap","at_ms":1,"repaired":false}],"dropped":0})"},
        {"positional event and queue", R"([[["other", 3, "d", true]], 9])",
         R"(ok {"events":[{"kind":"other","at_ms":3,"detail":"d","repaired":true}],"dropped":9})"},
        {"no time", R"({"events":[{"kind":"other"}]})", "missing field `at_ms` at line 1 column 27"},
        {"neither kind nor time", R"({"events":[{}]})", "missing field `kind` at line 1 column 13"},
        {"capital kind", R"({"events":[{"kind":"App_Stopped","at_ms":1}]})",
         "unknown variant `App_Stopped`, expected one of `app_stopped`, `app_relaunched`, `davidudu_stopped`, "
         "`permission_revoked`, `clock_changed`, `debugging_enabled`, `safe_boot`, `boot_gap`, `dns_changed`, "
         "`network_bypass`, `uninstall_attempt`, `admin_changed`, `files_modified`, `overlay_defeated`, "
         "`hidden_screen`, `other` at line 1 column 32"},
        {"fractional time", R"({"events":[{"kind":"other","at_ms":1.5}]})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 38"},
        {"time past i64", R"({"events":[{"kind":"other","at_ms":9223372036854775808}]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 54"},
        {"short event array", R"({"events":[["other"]]})",
         "invalid length 1, expected struct TamperEvent with 4 elements at line 1 column 20"},
        {"events not a list", R"({"events":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
        {"kind a number", R"({"events":[{"kind":3,"at_ms":1}]})", "expected value at line 1 column 20"},
        {"negative dropped", R"({"dropped":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {"text after the value", "{} x", "trailing characters at line 1 column 4"},
        {"not a record", "true", "invalid type: boolean `true`, expected struct SeatQueue at line 1 column 4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome<SeatQueue>(c.text), c.expected) << c.desc;
}

TEST(TamperQueue, BoundOf500) {
    auto event = [](int64_t at) { return TamperEvent{TamperKind::Other, at, "", false}; };
    SeatQueue queue;
    for (int64_t i = 0; i < 500; ++i)
        queue.add(event(i));
    EXPECT_EQ(queue.events.size(), 500u);
    EXPECT_EQ(queue.dropped, 0u);
    queue.add(event(500));
    ASSERT_EQ(queue.events.size(), 500u);
    EXPECT_EQ(queue.dropped, 1u);
    EXPECT_EQ(queue.events.front().at_ms, 1);
    EXPECT_EQ(queue.events.back().at_ms, 500);

    // A longer queue read from the file shrinks by none: one out, one in.
    SeatQueue read;
    for (int64_t i = 0; i < 600; ++i)
        read.events.push_back(event(i));
    read = must(json::read_text<SeatQueue>(json::to_text(read, json::Layout::Pretty)));
    ASSERT_EQ(read.events.size(), 600u);
    read.add(event(600));
    EXPECT_EQ(read.events.size(), 600u);
    EXPECT_EQ(read.dropped, 1u);
    EXPECT_EQ(read.events.front().at_ms, 1);
}

} // namespace
} // namespace omba::davidudu
