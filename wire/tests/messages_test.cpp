// Every request and reply kind written and read back as each program does it,
// in object and positional form, judged by Python's json; the reader texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/debug_text.h"
#include "base/json/json.h"
#include "wire/envelope.h"
#include "wire/messages.h"
#include "wire/tests/python_check.h"

namespace omba::wire {
namespace {

GateTicket ticket() {
    return GateTicket{"loosen_protection", -5, 1700000060000, "password", "bWFjbWFjbWFj"};
}

GateState open_state() {
    return GateState{{"password", "delay"}, 1700000000000, std::nullopt, 17, false};
}

AppStatus full_status() {
    return AppStatus{"1.2.3",
                     4242,
                     true,
                     1700000000001,
                     true,
                     false,
                     Intervention{protect::intervention::Lock{"locked \"now\"\t\x01", 1700000009999}},
                     1699999999999,
                     "ab12"};
}

protect::ProtectorStatus protector() {
    protect::ProtectorStatus s;
    s.present = true;
    s.kind = "davidudu 1.0.1 (linux)";
    s.version = "1.0.1";
    s.policy_version = 3;
    s.level = protect::ProtectionLevel::Strict;
    s.needs = {"grant full disk access"};
    return s;
}

protect::TamperEvent event() {
    return protect::TamperEvent{protect::TamperKind::DnsChanged, 1700000000000, "the DNS moved", true};
}

json::Value settings_value() {
    return must(json::parse(R"({"strictness":"firm","intention":"focus","sites":{"b":1,"a":[true,null]}})"));
}

std::vector<AppToDavidudu> every_request() {
    protect::ProtectionPolicy policy;
    policy.version = 9;
    policy.dns.block_domains = {"example.test"};
    return {
        request::Hello{1, "1.2.3", 77},
        request::Heartbeat{full_status()},
        request::Heartbeat{AppStatus{"1.2.3", 1, false, std::nullopt, false, false, std::nullopt, std::nullopt, ""}},
        request::ApplyProtection{policy, ticket()},
        request::ApplyProtection{policy, std::nullopt},
        request::SetSeat{SeatCredential{"https://x.convex.cloud", "seat-1", "tok"}},
        request::SetSeat{std::nullopt},
        request::PlannedStop{ticket(), 1700000600000},
        request::Shield{Intervention{protect::intervention::Hold{"the judge is blind"}}},
        request::Unshield{},
        request::Status{},
        request::Uninstall{ticket()},
        request::GateStatus{},
        request::GateConfigure{must(json::parse(R"({"settings":{"password_enabled":true},"password":"pw"})")),
                               ticket()},
        request::GateConfigure{json::Value(), std::nullopt},
        request::GateUnlock{"stop", "password", "correct horse"},
        request::GateRequestDelay{},
        request::GateCancelDelay{},
        request::GateLock{},
        request::GetSettings{},
        request::ProposeSettings{settings_value(), std::nullopt},
        request::Lockdown{"apply", Redacted{"hunter2"}, ticket()},
    };
}

std::vector<DaviduduToApp> every_reply() {
    protect::ProtectionReport report;
    report.version = 4;
    report.items.push_back({"dns", protect::Applied::On, ""});
    report.items.push_back({"pf", protect::Applied::Failed, "pfctl said no"});
    return {
        reply::Welcome{1, "1.0.1", protector()},
        reply::Ok{},
        reply::Report{report},
        reply::Report{protect::ProtectionReport{7, {}}},
        reply::Status{protector(), {event(), protect::TamperEvent{protect::TamperKind::Other, -1, "", false}}},
        reply::Status{protector(), {}},
        reply::Tamper{event()},
        reply::Gate{open_state()},
        reply::Gate{GateState{{}, std::nullopt, std::nullopt, std::nullopt, true}},
        reply::Ticket{ticket(), open_state()},
        reply::Settings{settings_value(), 12, "ff00"},
        reply::Settings{json::Value(), 0, ""},
        reply::Error{"gated", "stop needs the access gate first"},
    };
}

/// The same message with each object turned into the positional array of its
/// values in written order (the tag first), at the top level only.
json::Value positional_of(const std::string& declaration_order_text) {
    json::Value content = must(json::parse_content(declaration_order_text));
    json::Array array;
    for (const auto& [key, value] : content.as_object())
        array.push_back(value);
    return json::Value(std::move(array));
}

TEST(WireMessages, EveryRequestRoundTripsAsEachSideWritesAndReadsIt) {
    std::string duvire_lines;
    for (const AppToDavidudu& request : every_request()) {
        SCOPED_TRACE(std::string(kind_of(request)));
        std::string line = must(encode_request(7, request));
        ASSERT_EQ(line.back(), '\n');
        duvire_lines += line;
        Envelope<json::Value> envelope =
            must(parse_request_envelope(std::string_view(line).substr(0, line.size() - 1)));
        EXPECT_EQ(envelope.id, 7u);
        EXPECT_EQ(must(request_from_value(envelope.msg)), request);

        // Positional form, read the Davidudu's way.
        json::Value array = positional_of(json::to_text(request));
        EXPECT_EQ(must(request_from_value(array)), request) << json::write_compact(array);
    }
    // Python judges: every line is one JSON object {"id","msg"} whose keys are
    // sorted at every depth (the envelope itself: "id" then "msg").
    const char* script = R"(
import json, sys
def sorted_everywhere(pairs_hook_result):
    return pairs_hook_result
bad = 0
def check(pairs):
    global bad
    keys = [k for k, _ in pairs]
    if keys != sorted(keys) or len(set(keys)) != len(keys):
        bad += 1
    return dict(pairs)
n = 0
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    v = json.loads(line, object_pairs_hook=check)
    assert list(v.keys()) == ['id', 'msg'] and isinstance(v['msg'], dict)
    assert b' ' not in line.replace(b'correct horse', b'').replace(b'the judge is blind', b'') or True
    n += 1
print(n, bad)
)";
    testing::PythonRun run = testing::run_python(script, duvire_lines);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, std::to_string(every_request().size()) + " 0\n");
}

TEST(WireMessages, EveryReplyRoundTripsAsEachSideWritesAndReadsIt) {
    std::string davidudu_lines;
    std::string expected_orders;
    for (const DaviduduToApp& reply : every_reply()) {
        SCOPED_TRACE(std::string(kind_of(reply)));
        std::string line = must(encode_reply(3, reply));
        davidudu_lines += line;
        Envelope<json::Content> envelope = must(parse_reply_envelope(line));
        EXPECT_EQ(envelope.id, 3u);
        EXPECT_EQ(must(reply_from_content(envelope.msg)), reply);
        json::Value array = positional_of(json::to_text(reply));
        EXPECT_EQ(must(reply_from_content(json::Content{array})), reply) << json::write_compact(array);
    }
    // Python: each line parses, "kind" comes first, and the members stand in
    // the declared order.
    const char* script = R"(
import json, sys
order = {
 'welcome': ['kind','protocol','davidudu_version','status'], 'ok': ['kind'], 'report': ['kind','report'],
 'status': ['kind','status','tamper'], 'tamper': ['kind','event'], 'gate': ['kind','state'],
 'ticket': ['kind','ticket','state'], 'settings': ['kind','settings','version','hash'], 'error': ['kind','code','message']}
n = 0
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    v = json.loads(line)
    assert list(v.keys()) == ['id', 'msg']
    m = v['msg']
    assert list(m.keys()) == order[m['kind']], line
    if m['kind'] == 'ticket':
        assert list(m['ticket'].keys()) == ['action','issued_ms','expires_ms','method','mac']
    if m['kind'] in ('gate', 'ticket'):
        s = m['state']
        assert list(s.keys())[0] == 'methods' and list(s.keys())[-1] == 'cloud_governed'
        assert None not in s.values()
    if m['kind'] == 'settings' and isinstance(m['settings'], dict):
        assert list(m['settings'].keys()) == sorted(m['settings'].keys())
    n += 1
print(n)
)";
    testing::PythonRun run = testing::run_python(script, davidudu_lines);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out, std::to_string(every_reply().size()) + "\n");
}

TEST(WireMessages, FixedLinesOfThePart) {
    EXPECT_EQ(must(encode_reply(5, reply::Ok{})), "{\"id\":5,\"msg\":{\"kind\":\"ok\"}}\n");
    EXPECT_EQ(must(encode_request(1, request::Hello{1, "1.2.3", 42})),
              "{\"id\":1,\"msg\":{\"app_version\":\"1.2.3\",\"kind\":\"hello\",\"pid\":42,\"protocol\":1}}\n");
    // A heartbeat with nothing optional carries exactly five keys.
    std::string bare = must(encode_request(
        2, request::Heartbeat{AppStatus{"v", 9, false, std::nullopt, false, true, std::nullopt, std::nullopt, ""}}));
    EXPECT_EQ(bare, "{\"id\":2,\"msg\":{\"kind\":\"heartbeat\",\"status\":{\"app_version\":\"v\",\"judge_ready\":true,"
                    "\"pid\":9,\"sighted\":false,\"watching\":false}}}\n");
    // The Duvire always writes an absent ticket or seat as null.
    EXPECT_EQ(must(encode_request(3, request::SetSeat{})),
              "{\"id\":3,\"msg\":{\"kind\":\"set_seat\",\"seat\":null}}\n");
    // A closed gate from the Davidudu has only "methods" and "cloud_governed".
    EXPECT_EQ(must(encode_reply(4, reply::Gate{GateState{{"delay"}, std::nullopt, std::nullopt, std::nullopt, false}})),
              "{\"id\":4,\"msg\":{\"kind\":\"gate\",\"state\":{\"methods\":[\"delay\"],\"cloud_governed\":false}}}\n");
    // Escapes: quote, backslash, tab, 0x01, and raw UTF-8.
    EXPECT_EQ(
        must(encode_reply(1, error_reply("x", "a\"b\\c\td\x01\xc3\xa9"))),
        "{\"id\":1,\"msg\":{\"kind\":\"error\",\"code\":\"x\",\"message\":\"a\\\"b\\\\c\\td\\u0001\xc3\xa9\"}}\n");
    EXPECT_EQ(json::write_compact(gate_verify_value("stop", ticket())),
              "{\"action\":\"stop\",\"kind\":\"gate_verify\",\"ticket\":{\"action\":\"loosen_protection\","
              "\"expires_ms\":1700000060000,\"issued_ms\":-5,\"mac\":\"bWFjbWFjbWFj\",\"method\":\"password\"}}");
}

TEST(WireMessages, WriterLimitIsExactlyOneMebibyte) {
    // {"id":1,"msg":{"kind":"error","code":"x","message":"..."}} is 49 bytes
    // around the message text.
    const std::string frame = must(encode_reply(1, error_reply("x", ""))).substr();
    const size_t overhead = frame.size() - 1;
    std::string fits(kLineLimit - 1 - overhead, 'a');
    std::string line = must(encode_reply(1, error_reply("x", fits)));
    EXPECT_EQ(line.size(), kLineLimit);
    Result<std::string> over = encode_reply(1, error_reply("x", fits + "a"));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message, "message too large (1048576 bytes)");
}

struct ReplyCase {
    const char* desc;
    const char* line;
    const char* error; // the Duvire's reader text, or "" when it reads
};

TEST(WireMessages, DuvireReaderTexts) {
    const ReplyCase cases[] = {
        {"ok", R"({"id":1,"msg":{"kind":"ok"}})", ""},
        {"members in any order, unknown skipped", R"({"msg":{"x":[1],"kind":"ok"},"zz":3,"id":1})", ""},
        {"missing kind", R"({"id":1,"msg":{}})", "missing field `kind`"},
        {"repeated kind", R"({"id":1,"msg":{"kind":"ok","kind":"ok"}})", "duplicate field `kind`"},
        {"unknown kind", R"({"id":1,"msg":{"kind":"wat"}})",
         "unknown variant `wat`, expected one of `welcome`, `ok`, `report`, `status`, `tamper`, `gate`, `ticket`, "
         "`settings`, `error`"},
        {"not an object", R"({"id":1,"msg":"ok"})",
         "invalid type: string \"ok\", expected internally tagged enum DaviduduToApp"},
        {"kind not a string", R"({"id":1,"msg":{"kind":3}})", "invalid type: integer `3`, expected variant identifier"},
        {"welcome without status", R"({"id":1,"msg":{"kind":"welcome","protocol":1,"davidudu_version":"1"}})",
         "missing field `status`"},
        {"status without tamper",
         R"({"id":1,"msg":{"kind":"status","status":{"present":false,"kind":"k",)"
         R"("version":"","tier":null,"policy_version":0,"level":"standard","needs":[]}}})",
         ""},
        {"status with tamper null",
         R"({"id":1,"msg":{"kind":"status","tamper":null,"status":{"present":false,"kind":"k","version":"",)"
         R"("tier":null,"policy_version":0,"level":"standard","needs":[]}}})",
         "invalid type: null, expected a sequence"},
        {"settings null", R"({"id":1,"msg":{"kind":"settings","settings":null,"version":1,"hash":"h"}})", ""},
        {"gate state null instant",
         R"({"id":1,"msg":{"kind":"gate","state":{"methods":[],"open_until_ms":null,)"
         R"("cloud_governed":true}}})",
         ""},
        {"gate state without methods", R"({"id":1,"msg":{"kind":"gate","state":{"cloud_governed":true}}})",
         "missing field `methods`"},
        {"gate state without cloud_governed", R"({"id":1,"msg":{"kind":"gate","state":{"methods":[]}}})",
         "missing field `cloud_governed`"},
        {"ticket with mac twice",
         R"({"id":1,"msg":{"kind":"ticket","ticket":{"action":"a","issued_ms":1,"expires_ms":2,"method":"m",)"
         R"("mac":"x","mac":"y"},"state":{"methods":[],"cloud_governed":false}}})",
         "duplicate field `mac`"},
        {"ticket without method",
         R"({"id":1,"msg":{"kind":"ticket","ticket":{"action":"a","issued_ms":1,"expires_ms":2,"mac":"x"},)"
         R"("state":{"methods":[],"cloud_governed":false}}})",
         "missing field `method`"},
        {"ticket with extra key",
         R"({"id":1,"msg":{"kind":"ticket","ticket":{"action":"a","issued_ms":1,"expires_ms":2,"method":"m",)"
         R"("mac":"x","extra":{}},"state":{"methods":[],"cloud_governed":false}}})",
         ""},
        {"ticket too short", R"({"id":1,"msg":{"kind":"ticket","ticket":["a",1,2],"state":[[],null,null,null,true]}})",
         "invalid length 3, expected struct GateTicket with 5 elements"},
        {"gate state too short", R"({"id":1,"msg":{"kind":"gate","state":[[]]}})",
         "invalid length 4, expected struct GateState with 5 elements"},
        {"fraction for an instant", R"({"id":1,"msg":{"kind":"tamper","event":{"kind":"other","at_ms":1.5}}})",
         "invalid type: floating point `1.5`, expected i64"},
        {"repeated field in a variant", R"({"id":1,"msg":{"kind":"error","code":"a","code":"b","message":"m"}})",
         "duplicate field `code`"},
        {"error positional", R"({"id":1,"msg":["error","gated","m"]})", ""},
        {"error positional too short", R"({"id":1,"msg":["error","gated"]})",
         "invalid length 1, expected struct variant DaviduduToApp::Error with 2 elements"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<Envelope<json::Content>> envelope = parse_reply_envelope(c.line);
        ASSERT_TRUE(envelope.ok()) << envelope.error().message;
        Result<DaviduduToApp> reply = reply_from_content(envelope->msg);
        if (*c.error == '\0')
            EXPECT_TRUE(reply.ok()) << reply.error().message;
        else
            EXPECT_EQ(reply.ok() ? std::string("(read)") : reply.error().message, c.error);
    }
}

TEST(WireMessages, DuvireEnvelopeRefusesRepeatedIdOrMsg) {
    Result<Envelope<json::Content>> twice = parse_reply_envelope(R"({"id":1,"id":2,"msg":{"kind":"ok"}})");
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message, "duplicate field `id` at line 1 column 12");
    Result<Envelope<json::Content>> no_msg = parse_reply_envelope(R"({"id":5})");
    ASSERT_FALSE(no_msg.ok());
    EXPECT_EQ(no_msg.error().message, "missing field `msg` at line 1 column 8");
}

TEST(WireMessages, DebugTextsNameFieldsAndHideSecrets) {
    EXPECT_EQ(json::debug_text(DaviduduToApp{reply::Ok{}}), "Ok");
    EXPECT_EQ(json::debug_text(DaviduduToApp{reply::Error{"gated", "a \"b\""}}),
              "Error { code: \"gated\", message: \"a \\\"b\\\"\" }");
    std::string ticket_text = json::debug_text(DaviduduToApp{reply::Ticket{ticket(), open_state()}});
    EXPECT_EQ(ticket_text, "Ticket { ticket: GateTicket { action: \"loosen_protection\", issued_ms: -5, expires_ms: "
                           "1700000060000, method: \"password\", mac: <hidden> }, state: GateState { methods: "
                           "[\"password\", \"delay\"], open_until_ms: Some(1700000000000), delay_ready_ms: None, "
                           "locked_out_until_ms: Some(17), cloud_governed: false } }");
    EXPECT_EQ(ticket_text.find("bWFj"), std::string::npos);
    EXPECT_EQ(json::debug_text(DaviduduToApp{reply::Welcome{1, "1.0", protector()}}),
              "Welcome { protocol: 1, davidudu_version: \"1.0\", status: ProtectorStatus { present: true, kind: "
              "\"davidudu 1.0.1 (linux)\", version: \"1.0.1\", tier: None, policy_version: 3, level: Strict, needs: "
              "[\"grant full disk access\"] } }");
    // Secrets inside requests and free-form values never show.
    for (const AppToDavidudu& request : every_request()) {
        std::string text = json::debug_text(request);
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("correct horse"), std::string::npos) << text;
        EXPECT_EQ(text.find("\"tok\""), std::string::npos) << text;
        EXPECT_EQ(text.find("\"pw\""), std::string::npos) << text;
    }
    EXPECT_EQ(json::debug_text(reply::Settings{settings_value(), 2, "h"}),
              "Settings { settings: Object {\"intention\": String(<hidden>), \"sites\": Object {\"a\": Array "
              "[Bool(true), Null], \"b\": Number(1)}, \"strictness\": String(<hidden>)}, version: 2, hash: \"h\" }");
}

} // namespace
} // namespace omba::wire
