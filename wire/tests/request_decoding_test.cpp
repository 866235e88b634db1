// The Davidudu's reading of request lines and writing of the reply lines they
// get, as exact bytes: every line of this table goes through the connection
// loop's own steps (classify, answer, encode). The answering handler echoes a
// decoded request as an "error" reply whose message is the request's value,
// so each row shows what was decoded.

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "wire/connection.h"
#include "wire/tests/python_check.h"

namespace omba::wire {
namespace {

/// The reply line for one request line, with a fixed answering rule.
std::string reply_line(std::string_view line) {
    Incoming incoming = classify_line(line);
    Answer answer;
    std::visit(
        [&](const auto& what) {
            using T = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<T, incoming::Request>)
                answer.reply = error_reply("decoded", json::write_compact(json::to_value(what.request)));
            else if constexpr (std::is_same_v<T, incoming::GateVerify>)
                answer.reply = error_reply("verify", what.verify.action + (what.verify.ticket ? " with ticket" : ""));
            else if constexpr (std::is_same_v<T, incoming::PrepareUpgrade>) {
                answer.pushes.push_back(prepare_upgrade_tamper(5));
                answer.reply = prepare_upgrade_refusal();
            } else
                answer.reply = what.reply;
        },
        incoming.what);
    return encode_answer(incoming.id, answer);
}

std::string unknown(uint64_t id, std::string_view text) {
    return must(encode_reply(id, error_reply("unknown", "unknown or malformed message: " + std::string(text))));
}
std::string bad_request(std::string_view text) {
    return must(encode_reply(0, error_reply("bad_request", "not a message: " + std::string(text))));
}
std::string decoded(uint64_t id, std::string_view value) {
    return must(encode_reply(id, error_reply("decoded", std::string(value))));
}

constexpr const char* kTicket = R"({"action":"stop","issued_ms":1,"expires_ms":2,"method":"m","mac":"x"})";
constexpr const char* kTicketSorted = R"({"action":"stop","expires_ms":2,"issued_ms":1,"mac":"x","method":"m"})";
constexpr const char* kStatus = R"({"app_version":"v","pid":9,"watching":true,"sighted":false,"judge_ready":true})";
constexpr const char* kAllKinds =
    "one of `hello`, `heartbeat`, `apply_protection`, `set_seat`, `planned_stop`, `shield`, `unshield`, `status`, "
    "`uninstall`, `gate_status`, `gate_configure`, `gate_unlock`, `gate_request_delay`, `gate_cancel_delay`, "
    "`gate_lock`, `get_settings`, `propose_settings`, `lockdown`";

std::string policy_text() {
    return json::to_text(protect::ProtectionPolicy{});
}
std::string policy_sorted() {
    return json::write_compact(json::to_value(protect::ProtectionPolicy{}));
}

std::string with(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct Row {
    std::string desc;
    std::string line; // without its line feed
    std::string reply;
};

std::vector<Row> rows() {
    const std::string t = kTicket;
    const std::string ts = kTicketSorted;
    const std::string st = kStatus;
    return {
        // The envelope.
        {"empty message", R"({"id":7,"msg":{}})", unknown(7, "missing field `kind`")},
        {"unknown kind lists all 18", R"({"id":9,"msg":{"kind":"nope"}})",
         unknown(9, std::string("unknown variant `nope`, expected ") + kAllKinds)},
        {"kind is a number", R"({"id":2,"msg":{"kind":3}})",
         unknown(2, "invalid type: integer `3`, expected variant identifier")},
        {"message is a number", R"({"id":2,"msg":5})",
         unknown(2, "invalid type: integer `5`, expected internally tagged enum AppToDavidudu")},
        {"message is a string with escapes", R"({"id":2,"msg":"a\"b\\c\td"})",
         unknown(2, "invalid type: string \"a\\\"b\\\\c\\td\", expected internally tagged enum AppToDavidudu")},
        {"negative id", R"({"id":-1,"msg":{"kind":"status"}})",
         bad_request("invalid value: integer `-1`, expected u64 at line 1 column 8")},
        {"fractional id", R"({"id":1.5,"msg":{"kind":"status"}})",
         bad_request("invalid type: floating point `1.5`, expected u64 at line 1 column 9")},
        {"text after the envelope", R"({"id":1,"msg":{"kind":"status"}} x)",
         bad_request("trailing characters at line 1 column 34")},
        {"not JSON", "hello", bad_request("expected value at line 1 column 1")},
        {"unfinished array", "[1,", bad_request("EOF while parsing a value at line 1 column 3")},
        {"only id", R"({"id":5})", bad_request("missing field `msg` at line 1 column 8")},
        {"neither id nor msg", R"({"x":1})", bad_request("missing field `id` at line 1 column 7")},
        {"id twice", R"({"id":1,"id":2,"msg":{}})", bad_request("duplicate field `id` at line 1 column 12")},
        {"msg twice", R"({"id":1,"msg":{},"msg":{}})", bad_request("duplicate field `msg` at line 1 column 22")},
        {"envelope is a number", "5",
         bad_request("invalid type: integer `5`, expected struct Envelope at line 1 column 1")},
        {"envelope array too short", "[3]",
         bad_request("invalid length 1, expected struct Envelope with 2 elements at line 1 column 3")},
        {"envelope array too long", R"([3,{"kind":"status"},1])",
         bad_request("trailing characters at line 1 column 22")},
        {"envelope array", R"([3,{"kind":"status"}])", decoded(3, R"({"kind":"status"})")},
        {"members msg then id, a third ignored", R"({"msg":{"kind":"status"},"zz":[1,{"a":2}],"id":4})",
         decoded(4, R"({"kind":"status"})")},
        {"blanks around the value", " \t{\"id\":4,\"msg\":{\"kind\":\"status\"}} \r",
         decoded(4, R"({"kind":"status"})")},
        {"id 0 is decoded like any other", R"({"id":0,"msg":{"kind":"gate_lock"}})",
         decoded(0, R"({"kind":"gate_lock"})")},
        {"id at the top of u64", R"({"id":18446744073709551615,"msg":{"kind":"status"}})",
         decoded(18446744073709551615u, R"({"kind":"status"})")},
        {"200-deep nesting is refused", R"({"id":1,"msg":)" + std::string(200, '[') + std::string(200, ']') + "}",
         bad_request("recursion limit exceeded at line 1 column 141")},
        // Kinds and fields.
        {"kind twice, the later wins",
         R"({"id":1,"msg":{"kind":"status","kind":"hello","protocol":1,)"
         R"("app_version":"v","pid":3}})",
         decoded(1, R"({"app_version":"v","kind":"hello","pid":3,"protocol":1})")},
        {"field twice, the later wins",
         R"({"id":1,"msg":{"kind":"gate_unlock","action":"a","action":"b","method":"m"}})",
         decoded(1, R"({"action":"b","kind":"gate_unlock","method":"m","secret":""})")},
        {"hello protocol 2", R"({"id":1,"msg":{"kind":"hello","protocol":2,"app_version":"v","pid":3}})",
         decoded(1, R"({"app_version":"v","kind":"hello","pid":3,"protocol":2})")},
        {"hello protocol past 32 bits",
         R"({"id":1,"msg":{"kind":"hello","protocol":4294967296,"app_version":"v","pid":3}})",
         unknown(1, "invalid value: integer `4294967296`, expected u32")},
        {"hello pid -1", R"({"id":1,"msg":{"kind":"hello","protocol":1,"app_version":"v","pid":-1}})",
         unknown(1, "invalid value: integer `-1`, expected u32")},
        {"hello pid 1.0", R"({"id":1,"msg":{"kind":"hello","protocol":1,"app_version":"v","pid":1.0}})",
         unknown(1, "invalid type: floating point `1.0`, expected u32")},
        {"hello without pid", R"({"id":1,"msg":{"kind":"hello","protocol":1,"app_version":"v"}})",
         unknown(1, "missing field `pid`")},
        {"hello without protocol and pid", R"({"id":1,"msg":{"kind":"hello","app_version":"v"}})",
         unknown(1, "missing field `protocol`")},
        {"of two wrong fields the first by name", R"({"id":1,"msg":{"kind":"hello","protocol":"y","pid":"x"}})",
         unknown(1, "invalid type: string \"x\", expected u32")},
        {"hello as an array", R"({"id":1,"msg":["hello",1,"v",42]})",
         decoded(1, R"({"app_version":"v","kind":"hello","pid":42,"protocol":1})")},
        {"status array with a surplus element", R"({"id":1,"msg":["status",1]})",
         unknown(1, "invalid length 1, expected 0 elements in sequence")},
        {"empty array message", R"({"id":1,"msg":[]})", unknown(1, "missing field `kind`")},
        {"gate_unlock array too short", R"({"id":1,"msg":["gate_unlock","stop"]})",
         unknown(1, "invalid length 1, expected struct variant AppToDavidudu::GateUnlock with 3 elements")},
        {"gate_unlock array without secret", R"({"id":1,"msg":["gate_unlock","stop","m"]})",
         decoded(1, R"({"action":"stop","kind":"gate_unlock","method":"m","secret":""})")},
        {"gate_unlock array too long", R"({"id":1,"msg":["gate_unlock","a","m","s",1]})",
         unknown(1, "invalid length 4, expected 3 elements in sequence")},
        {"gate_unlock without secret", R"({"id":1,"msg":{"kind":"gate_unlock","action":"stop","method":"password"}})",
         decoded(1, R"({"action":"stop","kind":"gate_unlock","method":"password","secret":""})")},
        {"gate_unlock with secret null",
         R"({"id":1,"msg":{"kind":"gate_unlock","action":"a","method":"m","secret":null}})",
         unknown(1, "invalid type: null, expected a string")},
        {"set_seat array without the seat", R"({"id":1,"msg":["set_seat"]})",
         unknown(1, "invalid length 0, expected struct variant AppToDavidudu::SetSeat with 1 element")},
        {"set_seat seat null", R"({"id":1,"msg":{"kind":"set_seat","seat":null}})",
         decoded(1, R"({"kind":"set_seat","seat":null})")},
        {"set_seat without seat", R"({"id":1,"msg":{"kind":"set_seat"}})",
         decoded(1, R"({"kind":"set_seat","seat":null})")},
        {"seat without seat_id", R"({"id":1,"msg":{"kind":"set_seat","seat":{"convex_url":"u","device_token":"d"}}})",
         unknown(1, "missing field `seat_id`")},
        {"lockdown without admin_password", R"({"id":1,"msg":{"kind":"lockdown","step":"apply"}})",
         decoded(1, R"({"admin_password":"","kind":"lockdown","step":"apply","ticket":null})")},
        {"lockdown array with the step only", R"({"id":1,"msg":["lockdown","apply"]})",
         decoded(1, R"({"admin_password":"","kind":"lockdown","step":"apply","ticket":null})")},
        {"lockdown without step", R"({"id":1,"msg":{"kind":"lockdown","admin_password":"p"}})",
         unknown(1, "missing field `step`")},
        {"apply_protection ticket null",
         R"({"id":1,"msg":{"kind":"apply_protection","policy":)" + policy_text() + R"(,"ticket":null}})",
         decoded(1, R"({"kind":"apply_protection","policy":)" + policy_sorted() + R"(,"ticket":null})")},
        {"apply_protection without ticket", R"({"id":1,"msg":{"kind":"apply_protection","policy":{}}})",
         decoded(1, R"({"kind":"apply_protection","policy":)" + policy_sorted() + R"(,"ticket":null})")},
        {"apply_protection with a ticket",
         R"({"id":1,"msg":{"kind":"apply_protection","policy":{},"ticket":)" + t + "}}",
         decoded(1, R"({"kind":"apply_protection","policy":)" + policy_sorted() + R"(,"ticket":)" + ts + "}")},
        {"apply_protection without policy", R"({"id":1,"msg":{"kind":"apply_protection","ticket":null}})",
         unknown(1, "missing field `policy`")},
        {"gate_configure config null", R"({"id":1,"msg":{"kind":"gate_configure","config":null}})",
         decoded(1, R"({"config":null,"kind":"gate_configure","ticket":null})")},
        {"gate_configure without config", R"({"id":1,"msg":{"kind":"gate_configure"}})",
         unknown(1, "missing field `config`")},
        {"propose_settings keeps any value, sorted",
         R"({"id":1,"msg":{"kind":"propose_settings","settings":{"z":1,"a":[{"y":1,"b":2}]}}})",
         decoded(1, R"({"kind":"propose_settings","settings":{"a":[{"b":2,"y":1}],"z":1},"ticket":null})")},
        {"status with extra members", R"({"id":1,"msg":{"kind":"status","x":{"deep":[1,2]},"y":null}})",
         decoded(1, R"({"kind":"status"})")},
        {"unshield with extra members", R"({"id":1,"msg":{"kind":"unshield","text":"x"}})",
         decoded(1, R"({"kind":"unshield"})")},
        // Tickets.
        {"ticket without mac",
         R"({"id":1,"msg":{"kind":"uninstall","ticket":{"action":"a","issued_ms":1,)"
         R"("expires_ms":2,"method":"m"}}})",
         unknown(1, "missing field `mac`")},
        {"ticket with an extra member",
         R"({"id":1,"msg":{"kind":"uninstall","ticket":)" + with(t, "}", ",\"x\":[]}") + "}}",
         decoded(1, R"({"kind":"uninstall","ticket":)" + ts + "}")},
        {"ticket issued_ms 1.5",
         R"({"id":1,"msg":{"kind":"uninstall","ticket":)" + with(t, "\"issued_ms\":1", "\"issued_ms\":1.5") + "}}",
         unknown(1, "invalid type: floating point `1.5`, expected i64")},
        {"ticket expires_ms past i64",
         R"({"id":1,"msg":{"kind":"uninstall","ticket":)" +
             with(t, "\"expires_ms\":2", "\"expires_ms\":9223372036854775808") + "}}",
         unknown(1, "invalid value: integer `9223372036854775808`, expected i64")},
        {"ticket as a number", R"({"id":1,"msg":{"kind":"uninstall","ticket":7}})",
         unknown(1, "invalid type: integer `7`, expected struct GateTicket")},
        {"ticket as a short array", R"({"id":1,"msg":{"kind":"uninstall","ticket":["a",1,2,"m"]}})",
         unknown(1, "invalid length 4, expected struct GateTicket with 5 elements")},
        {"ticket as a long array", R"({"id":1,"msg":{"kind":"uninstall","ticket":["a",1,2,"m","x",6]}})",
         unknown(1, "invalid length 6, expected 5 elements in sequence")},
        {"planned_stop without until_ms", R"({"id":1,"msg":{"kind":"planned_stop","ticket":)" + t + "}}",
         unknown(1, "missing field `until_ms`")},
        {"uninstall without ticket", R"({"id":1,"msg":{"kind":"uninstall"}})", unknown(1, "missing field `ticket`")},
        // Status.
        {"status minimal", R"({"id":1,"msg":{"kind":"heartbeat","status":)" + st + "}}",
         decoded(
             1,
             R"({"kind":"heartbeat","status":{"app_version":"v","judge_ready":true,"pid":9,"sighted":false,"watching":true}})")},
        {"status without watching and sighted",
         R"({"id":1,"msg":{"kind":"heartbeat","status":{"app_version":"v","pid":9,"judge_ready":true}}})",
         unknown(1, "missing field `watching`")},
        {"status watching 1",
         R"({"id":1,"msg":{"kind":"heartbeat","status":)" + with(st, "\"watching\":true", "\"watching\":1") + "}}",
         unknown(1, "invalid type: integer `1`, expected a boolean")},
        {"status settings_hash null",
         R"({"id":1,"msg":{"kind":"heartbeat","status":)" + with(st, "}", ",\"settings_hash\":null}") + "}}",
         unknown(1, "invalid type: null, expected a string")},
        {"status showing null",
         R"({"id":1,"msg":{"kind":"heartbeat","status":)" +
             with(st, "}", ",\"showing\":null,\"paused_until_ms\":null}") + "}}",
         decoded(
             1,
             R"({"kind":"heartbeat","status":{"app_version":"v","judge_ready":true,"pid":9,"sighted":false,"watching":true}})")},
        {"status without pid",
         R"({"id":1,"msg":{"kind":"heartbeat","status":{"app_version":"v","watching":true,"sighted":false,"judge_ready":true}}})",
         unknown(1, "missing field `pid`")},
        {"status as its first three members", R"({"id":1,"msg":{"kind":"heartbeat","status":["v",9,true]}})",
         unknown(1, "invalid length 4, expected struct AppStatus with 9 elements")},
        // Interventions.
        {"lock without until_ms", R"({"id":1,"msg":{"kind":"shield","intervention":{"kind":"lock","text":"t"}}})",
         unknown(1, "missing field `until_ms`")},
        {"kind index 3 is a lock",
         R"({"id":1,"msg":{"kind":"shield","intervention":{"kind":3,"text":"t","until_ms":5}}})",
         decoded(1, R"({"intervention":{"kind":"lock","text":"t","until_ms":5},"kind":"shield"})")},
        {"kind index 5", R"({"id":1,"msg":{"kind":"shield","intervention":{"kind":5,"text":"t"}}})",
         unknown(1, "invalid value: integer `5`, expected variant index 0 <= i < 5")},
        {"kind index -1", R"({"id":1,"msg":{"kind":"shield","intervention":{"kind":-1,"text":"t"}}})",
         unknown(1, "invalid type: integer `-1`, expected variant identifier")},
        {"kind Lock", R"({"id":1,"msg":{"kind":"shield","intervention":{"kind":"Lock","text":"t"}}})",
         unknown(1, "unknown variant `Lock`, expected one of `message`, `nudge`, `cover`, `lock`, `hold`")},
        {"hold with text instead of reason",
         R"({"id":1,"msg":{"kind":"shield","intervention":{"kind":"hold","text":"t"}}})",
         unknown(1, "missing field `reason`")},
        {"intervention as an array", R"({"id":1,"msg":{"kind":"shield","intervention":["cover","t"]}})",
         decoded(1, R"({"intervention":{"kind":"cover","text":"t"},"kind":"shield"})")},
        {"intervention array too short", R"({"id":1,"msg":{"kind":"shield","intervention":["lock","t"]}})",
         unknown(1, "invalid length 1, expected struct variant Intervention::Lock with 2 elements")},
        {"intervention empty array", R"({"id":1,"msg":{"kind":"shield","intervention":[]}})",
         unknown(1, "missing field `kind`")},
        {"intervention as a number", R"({"id":1,"msg":{"kind":"shield","intervention":4}})",
         unknown(1, "invalid type: integer `4`, expected internally tagged enum Intervention")},
        {"status showing a nudge",
         R"({"id":1,"msg":{"kind":"heartbeat","status":)" + with(st, "}", ",\"showing\":{\"kind\":1,\"text\":\"n\"}}") +
             "}}",
         decoded(
             1,
             R"({"kind":"heartbeat","status":{"app_version":"v","judge_ready":true,"pid":9,"showing":{"kind":"nudge","text":"n"},"sighted":false,"watching":true}})")},
        // The raw kinds.
        {"prepare_upgrade, whatever it holds", R"({"id":9,"msg":{"kind":"prepare_upgrade","ticket":5}})",
         must(encode_reply(0, reply::Tamper{prepare_upgrade_tamper(5)})) +
             must(encode_reply(9, prepare_upgrade_refusal()))},
        {"gate_verify without ticket", R"({"id":3,"msg":{"kind":"gate_verify","action":"stop"}})",
         must(encode_reply(3, error_reply("verify", "stop")))},
        {"gate_verify with an unreadable ticket and no action",
         R"({"id":3,"msg":{"kind":"gate_verify","action":1,"ticket":{}}})",
         must(encode_reply(3, error_reply("verify", "")))},
        {"gate_verify with a ticket", R"({"id":3,"msg":{"kind":"gate_verify","action":"stop","ticket":)" + t + "}}",
         must(encode_reply(3, error_reply("verify", "stop with ticket")))},
        {"raw kind only as a string", R"({"id":3,"msg":["prepare_upgrade"]})",
         unknown(3, std::string("unknown variant `prepare_upgrade`, expected ") + kAllKinds)},
    };
}

TEST(RequestDecoding, LinesGetTheirExactReplies) {
    std::string all_replies;
    for (const Row& row : rows()) {
        EXPECT_EQ(reply_line(row.line + "\n"), row.reply) << row.desc;
        all_replies += row.reply;
    }
    // Every reply line parses with Python's json.
    testing::PythonRun run = testing::run_python(R"(
import json, sys
n = 0
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    json.loads(line); n += 1
print(n)
)",
                                                 all_replies);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_GT(std::stoi(run.out), 80);
}

TEST(RequestDecoding, OverlongCompleteLineIsAnsweredWithIdZero) {
    std::string line(kLineLimit, ' ');
    line += '\n';
    EXPECT_EQ(reply_line(line), bad_request("message too large"));
}

TEST(RequestDecoding, PythonWrittenRequestsInAnyKeyOrderDecodeAlike) {
    // Python writes each request with its keys shuffled, sorted, reversed and
    // with extra members; all must decode to the same request.
    testing::PythonRun run = testing::run_python(R"(
import json, random, sys
random.seed(7)
reqs = [
 {"kind":"hello","protocol":1,"app_version":"cli:1.0.1","pid":77},
 {"kind":"heartbeat","status":{"app_version":"1.2","pid":3,"watching":True,"paused_until_ms":5,"sighted":True,
   "judge_ready":False,"showing":{"kind":"lock","text":"t","until_ms":9},"last_judged_ms":-4,"settings_hash":"ab"}},
 {"kind":"set_seat","seat":{"convex_url":"https://c","seat_id":"s","device_token":"d"}},
 {"kind":"planned_stop","ticket":{"action":"stop","issued_ms":1,"expires_ms":2,"method":"m","mac":"x"},"until_ms":99},
 {"kind":"gate_unlock","action":"stop","method":"password","secret":"pw \u00e9"},
 {"kind":"lockdown","step":"apply","admin_password":"hunter2","ticket":None},
 {"kind":"propose_settings","settings":{"b":[1,2.5,"x"],"a":{"d":None,"c":True}},"ticket":None},
]
def shuffle(v, how, top=True):
    if isinstance(v, dict) and 'b' in v and 'a' in v:
        return v  # the free-form settings value stays as it is
    if isinstance(v, dict):
        items = [(k, shuffle(x, how, False)) for k, x in v.items()]
        if how == 'sorted': items.sort()
        elif how == 'reversed': items.reverse()
        elif how == 'random': random.shuffle(items)
        elif how == 'extra': items.append(('zz_extra', [1, {"q": None}])); items.insert(0, ('aa_extra', {}))
        return dict(items)
    if isinstance(v, list):
        return [shuffle(x, how, False) for x in v]
    return v
out = []
for i, r in enumerate(reqs):
    for how in ('as_is', 'sorted', 'reversed', 'random', 'extra'):
        out.append(json.dumps({"msg": shuffle(r, how), "id": i + 1}, ensure_ascii=(how == 'random')))
print('\n'.join(out))
)",
                                                 "");
    ASSERT_EQ(run.exit_code, 0);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = run.out.find('\n'); nl != std::string::npos; start = nl + 1, nl = run.out.find('\n', start))
        lines.push_back(run.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 35u);
    for (size_t i = 0; i < lines.size(); i += 5) {
        Envelope<json::Value> first = must(parse_request_envelope(lines[i]));
        AppToDavidudu expected = must(request_from_value(first.msg));
        for (size_t j = i; j < i + 5; ++j) {
            Envelope<json::Value> envelope = must(parse_request_envelope(lines[j]));
            EXPECT_EQ(envelope.id, i / 5 + 1) << lines[j];
            Result<AppToDavidudu> request = request_from_value(envelope.msg);
            ASSERT_TRUE(request.ok()) << lines[j] << ": " << request.error().message;
            EXPECT_EQ(request.value(), expected) << lines[j];
        }
    }
    // And the Duvire's encoder writes each of them back to the same request.
    for (size_t i = 0; i < lines.size(); i += 5) {
        AppToDavidudu request = must(request_from_value(must(parse_request_envelope(lines[i])).msg));
        std::string line = must(encode_request(3, request));
        line.pop_back();
        EXPECT_EQ(must(request_from_value(must(parse_request_envelope(line)).msg)), request);
    }
}

TEST(RequestDecoding, AMebibyteLineDecodes) {
    std::string pad(kLineLimit - 100, 'x');
    std::string line = R"({"id":1,"msg":{"kind":"propose_settings","settings":{"intention":")" + pad + "\"}}}";
    ASSERT_LT(line.size(), kLineLimit);
    Incoming incoming = classify_line(line + "\n");
    ASSERT_TRUE(std::holds_alternative<incoming::Request>(incoming.what));
}

} // namespace
} // namespace omba::wire
