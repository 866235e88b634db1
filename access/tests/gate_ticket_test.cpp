#include "access/gate_ticket.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "access/tests/python_oracle.h"

namespace omba::access {
namespace {

const std::string kKey(32, '\x42');

TEST(GateTicket, MessageLayout) {
    EXPECT_EQ(ticket_message("stop", 1000, 2000, "password"), "stop|1000|2000|password");
    EXPECT_EQ(ticket_message("", -5, 0, ""), "|-5|0|");
}

TEST(GateTicket, MacAgreesWithPythonHmac) {
    struct Case {
        const char* desc;
        std::string key;
        std::string action;
        std::string method;
        std::int64_t issued;
        std::int64_t expires;
    };
    const std::vector<Case> cases = {
        {"plain", kKey, "stop", "password", 1000, 2000},
        {"session", kKey, "session", "open", 1734000000000, 1734000900000},
        {"negative instants", kKey, "loosen_settings", "delay", -1, std::numeric_limits<std::int64_t>::max()},
        {"non-ASCII action", kKey, "arrêt|x", "sentence", 0, 1},
        {"key longer than a block", std::string(100, '\x07'), "configure_gate", "schedule", 5, 6},
        {"empty key", "", "stop", "password", 1, 2},
    };
    for (const auto& c : cases) {
        GateTicket ticket = mint_ticket(c.key, c.action, c.method, c.issued, c.expires);
        std::string script = "import hmac, hashlib, base64\n"
                             "k = " +
                             testing::python_bytes(c.key) +
                             "\n"
                             "m = " +
                             testing::python_bytes(ticket_message(c.action, c.issued, c.expires, c.method)) +
                             "\n"
                             "print(base64.b64encode(hmac.new(k, m, hashlib.sha256).digest()).decode(), end='')\n";
        testing::PythonAnswer answer = testing::run_python(script);
        ASSERT_TRUE(answer.ok) << c.desc;
        EXPECT_EQ(ticket.mac, answer.out) << c.desc;
        EXPECT_EQ(ticket.mac.size(), 44u) << c.desc;
        EXPECT_EQ(ticket.action, c.action) << c.desc;
        EXPECT_EQ(ticket.method, c.method) << c.desc;
        EXPECT_EQ(ticket.issued_ms, c.issued) << c.desc;
        EXPECT_EQ(ticket.expires_ms, c.expires) << c.desc;
    }
}

TEST(GateTicket, TimeAndActionBoundaries) {
    const std::int64_t now = 1'000'000;
    struct Case {
        const char* desc;
        std::string action;
        std::int64_t issued;
        std::int64_t expires;
        std::string asked;
        std::int64_t at;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"inside its life", "stop", now, now + 1000, "stop", now + 10, true},
        {"at its expiry", "stop", now, now + 1000, "stop", now + 1000, false},
        {"one ms before expiry", "stop", now, now + 1000, "stop", now + 999, true},
        {"issued 60 s ahead", "stop", now + 60000, now + 120000, "stop", now, true},
        {"issued 60.001 s ahead", "stop", now + 60001, now + 120000, "stop", now, false},
        {"session for any action", "session", now, now + 1000, "uninstall", now, true},
        {"other action", "stop", now, now + 1000, "pause", now, false},
        {"action a prefix of the asked", "stop", now, now + 1000, "stop_monitor", now, false},
        {"asked a prefix of the action", "stop_monitor", now, now + 1000, "stop", now, false},
        {"letter case of the action", "Stop", now, now + 1000, "stop", now, false},
        {"asked session with another ticket", "stop", now, now + 1000, "session", now, false},
        {"skew at the top of the range", "stop", std::numeric_limits<std::int64_t>::max() - 1,
         std::numeric_limits<std::int64_t>::max(), "stop", std::numeric_limits<std::int64_t>::max() - 2, true},
    };
    for (const auto& c : cases) {
        GateTicket ticket = mint_ticket(kKey, c.action, "password", c.issued, c.expires);
        EXPECT_EQ(verify_ticket(kKey, ticket, c.asked, c.at), c.passes) << c.desc;
    }
}

TEST(GateTicket, AnyChangeBreaksTheSeal) {
    const GateTicket good = mint_ticket(kKey, "stop", "password", 1000, 2000);
    ASSERT_TRUE(verify_ticket(kKey, good, "stop", 1500));

    std::string lower_mac = good.mac;
    for (char& ch : lower_mac)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    std::string upper_mac = good.mac;
    for (char& ch : upper_mac)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');

    struct Case {
        const char* desc;
        GateTicket ticket;
        std::string key;
    };
    auto changed = [&](auto edit) {
        GateTicket t = good;
        edit(t);
        return t;
    };
    const std::vector<Case> cases = {
        {"foreign key", good, std::string(32, '\x43')},
        {"action", changed([](GateTicket& t) { t.action = "session"; }), kKey},
        {"issued", changed([](GateTicket& t) { t.issued_ms = 999; }), kKey},
        {"expires", changed([](GateTicket& t) { t.expires_ms = 3000; }), kKey},
        {"method", changed([](GateTicket& t) { t.method = "open"; }), kKey},
        {"mac lower-cased", changed([&](GateTicket& t) { t.mac = lower_mac; }), kKey},
        {"mac upper-cased", changed([&](GateTicket& t) { t.mac = upper_mac; }), kKey},
        {"mac not base64", changed([](GateTicket& t) { t.mac = "not base64!"; }), kKey},
        {"mac empty", changed([](GateTicket& t) { t.mac.clear(); }), kKey},
        {"mac of 31 bytes", changed([](GateTicket& t) { t.mac = crypto::to_base64(std::string(31, 'a')); }), kKey},
        {"mac with white space", changed([](GateTicket& t) { t.mac = " " + t.mac; }), kKey},
    };
    for (const auto& c : cases) {
        if (c.ticket.mac == good.mac && c.key == kKey && c.ticket == good)
            continue; // a case-change that did not change anything
        EXPECT_FALSE(verify_ticket(c.key, c.ticket, "stop", 1500)) << c.desc;
    }
    // The same ticket passes again: nothing records its use.
    EXPECT_TRUE(verify_ticket(kKey, good, "stop", 1500));
    EXPECT_TRUE(verify_ticket(kKey, good, "stop", 1999));
}

TEST(GateTicket, JsonForms) {
    GateTicket ticket = mint_ticket(kKey, "stop", "password", 1000, 2000);
    EXPECT_EQ(json::to_text(ticket), "{\"action\":\"stop\",\"issued_ms\":1000,\"expires_ms\":2000,"
                                     "\"method\":\"password\",\"mac\":\"" +
                                         ticket.mac + "\"}");
    EXPECT_EQ(must(json::read_text<GateTicket>(json::to_text(ticket))), ticket);

    struct Case {
        const char* desc;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no mac", R"({"action":"stop","issued_ms":1,"expires_ms":2,"method":"password"})",
         "missing field `mac` at line 1 column 66"},
        {"no action", R"({"issued_ms":1,"expires_ms":2,"method":"password","mac":""})",
         "missing field `action` at line 1 column 59"},
        {"short array", R"(["stop",1,2,"password"])",
         "invalid length 4, expected struct GateTicket with 5 elements at line 1 column 23"},
    };
    for (const auto& c : cases) {
        Result<GateTicket> read = json::read_text<GateTicket>(c.text);
        ASSERT_FALSE(read.ok()) << c.desc;
        EXPECT_EQ(read.error().message, c.error) << c.desc;
    }

    GateState state;
    state.methods = {"password", "delay"};
    state.open_until_ms = 5;
    // The Duvire's value form writes absent instants as null; the
    // declaration-order text (the Davidudu's replies) leaves them out.
    EXPECT_EQ(json::write_compact(json::to_value(state)),
              "{\"cloud_governed\":false,\"delay_ready_ms\":null,\"locked_out_until_ms\":null,"
              "\"methods\":[\"password\",\"delay\"],\"open_until_ms\":5}");
    EXPECT_EQ(json::to_text(state), "{\"methods\":[\"password\",\"delay\"],\"open_until_ms\":5,\"cloud_governed\":false}");
    EXPECT_EQ(must(json::read_text<GateState>(json::to_text(state))), state);
    EXPECT_EQ(must(json::read_value<GateState>(json::to_value(state))), state);
}

} // namespace
} // namespace omba::access
