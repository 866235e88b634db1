// The Davidudu's access gate and its tickets, with a fake schedule clock and
// a Python HMAC oracle.

#include <gtest/gtest.h>

#include <limits>

#include "access/password_record.h"
#include "access/tests/python_oracle.h"
#include "access/tests/zone_scope.h"
#include "base/crypto/crypto.h"
#include "davidudu/common/gate/gate.h"

namespace omba::davidudu::gate {
namespace {

constexpr int64_t kNow = 1700000000000;

// Answers an open window for the instants it is told about.
class FakeClock final : public ScheduleClock {
public:
    std::optional<int64_t> open_until;
    std::optional<int64_t> scheduled_window(const std::vector<access::AccessSchedule>&, int64_t) const override {
        return open_until;
    }
};

const access::PasswordRecord& password_record() {
    static const access::PasswordRecord record = must(access::make_record("correct horse"));
    return record;
}

GateFile configured_gate() {
    GateFile gate;
    gate.key_b64 = crypto::to_base64(crypto::Bytes(32, 7));
    gate.configured = true;
    gate.password = password_record();
    return gate;
}

std::string code_of(const Outcome<access::GateTicket>& outcome) {
    return outcome.ok() ? "ok" : outcome.error->code;
}

TEST(Gate, AGateNeverConfiguredOpensForAnything) {
    GateFile gate;
    gate.key_b64 = crypto::to_base64(crypto::Bytes(32, 1));
    FakeClock clock;
    const Outcome<access::GateTicket> opened = unlock(gate, clock, "stop", "password", "", kNow);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value->method, "open");
    EXPECT_FALSE(gate.open_until_ms);
    EXPECT_FALSE(verify_ticket(gate, std::nullopt, "uninstall", kNow));
    EXPECT_FALSE(redeem_ticket(gate, opened.value, "uninstall", kNow));
    EXPECT_TRUE(gate.spent.empty());
}

TEST(Gate, RefusalsAndTheirTexts) {
    FakeClock clock;
    GateFile gate = configured_gate();
    struct Case {
        const char* desc;
        std::string action;
        std::string method;
        GateError expected;
    };
    const Case cases[] = {
        {"upper-case action", "Stop", "password", {"bad_action", "not an action: \"Stop\""}},
        {"empty action", "", "password", {"bad_action", "not an action: \"\""}},
        {"action of 33",
         std::string(33, 'a'),
         "password",
         {"bad_action", "not an action: \"" + std::string(33, 'a') + "\""}},
        {"unknown method", "stop", "pin\n", {"bad_method", "unknown method \"pin\\n\""}},
        {"sentence not set up", "stop", "sentence", {"not_enabled", "the pass-sentence is not set up"}},
        {"delay not open", "stop", "delay", {"denied", "the delayed-access window is not open"}},
        {"no window", "stop", "schedule", {"denied", "no scheduled window is open now"}},
        {"timed without either", "stop", "timed", {"denied", "no scheduled window is open now"}},
        {"no session", "stop", "session", {"denied", "the gate is not open"}},
    };
    for (const Case& c : cases) {
        const Outcome<access::GateTicket> got = unlock(gate, clock, c.action, c.method, "x", kNow);
        ASSERT_FALSE(got.ok()) << c.desc;
        EXPECT_EQ(*got.error, c.expected) << c.desc;
    }
    EXPECT_EQ(gate.failures, 0u) << "only secrets count";

    gate.cloud_governed = true;
    EXPECT_EQ(methods(gate), std::vector<std::string>{"partner"});
    EXPECT_EQ(unlock(gate, clock, "stop", "password", "correct horse", kNow).error->code, "managed");
    EXPECT_EQ(request_delay(gate, kNow)->message, "this device is managed by your household: ask in the Omba portal");
}

TEST(Gate, LockoutSequence) {
    FakeClock clock;
    GateFile gate = configured_gate();
    int64_t now = kNow;
    const int64_t expected_minutes[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (int64_t minutes : expected_minutes) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(unlock(gate, clock, "stop", "password", "wrong", now).error->message, "that is not it");
        EXPECT_EQ(gate.failures, 4u);
        EXPECT_EQ(unlock(gate, clock, "stop", "password", "wrong", now).error->code, "denied");
        EXPECT_EQ(gate.failures, 0u);
        ASSERT_TRUE(gate.locked_out_until_ms);
        EXPECT_EQ(*gate.locked_out_until_ms - now, minutes * 60000);
        // Even the right password waits, and the text names the end.
        const Outcome<access::GateTicket> locked = unlock(gate, clock, "stop", "password", "correct horse", now + 1);
        EXPECT_EQ(*locked.error, (GateError{"locked_out", "too many wrong attempts: try again after " +
                                                              std::to_string(*gate.locked_out_until_ms)}));
        EXPECT_EQ(state(gate, now).locked_out_until_ms, gate.locked_out_until_ms);
        now = *gate.locked_out_until_ms;
        EXPECT_FALSE(state(gate, now).locked_out_until_ms);
    }
    EXPECT_EQ(gate.lockouts, 8u);

    // Three wrong, then right: everything is cleared and the gate opens.
    for (int i = 0; i < 3; ++i)
        unlock(gate, clock, "stop", "password", "wrong", now);
    const Outcome<access::GateTicket> right = unlock(gate, clock, "stop", "password", "correct horse", now);
    ASSERT_TRUE(right.ok());
    EXPECT_EQ(right.value->method, "password");
    EXPECT_EQ(gate.failures, 0u);
    EXPECT_EQ(gate.lockouts, 0u);
    EXPECT_FALSE(gate.locked_out_until_ms);
    EXPECT_EQ(gate.open_until_ms, now + 900000);
    const Outcome<access::GateTicket> session = unlock(gate, clock, "stop_app", "session", "", now + 899999);
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.value->method, "session");
    EXPECT_EQ(gate.open_until_ms, now + 900000);
    // The window opened for "stop" does not mint the one-shot actions.
    for (std::string_view one_shot : {"uninstall", "break_glass"}) {
        const Outcome<access::GateTicket> refused = unlock(gate, clock, one_shot, "session", "", now + 1);
        EXPECT_EQ(*refused.error, (GateError{"denied", std::string(one_shot) + " needs an unlock of its own"}));
    }
    EXPECT_TRUE(unlock(gate, clock, "uninstall", "password", "correct horse", now + 2).ok());
    EXPECT_EQ(gate.open_until_ms, now + 2 + 900000);
    lock(gate);
    EXPECT_EQ(code_of(unlock(gate, clock, "stop", "session", "", now)), "denied");

    // Saturated counters from a file still lock out rather than wrap.
    gate.failures = 4294967295u;
    gate.lockouts = 4294967295u;
    unlock(gate, clock, "stop", "password", "wrong", now);
    EXPECT_EQ(gate.failures, 0u);
    EXPECT_EQ(gate.lockouts, 4294967295u);
    EXPECT_EQ(*gate.locked_out_until_ms - now, 3600000);
}

TEST(Gate, PassSentenceIsNormalised) {
    FakeClock clock;
    GateFile gate = configured_gate();
    gate.settings.sentence_enabled = true;
    gate.sentence = must(access::make_record("the quiet hour"));
    EXPECT_TRUE(check_sentence("  The QUIET, hour!", *gate.sentence));
    EXPECT_EQ(methods(gate), (std::vector<std::string>{"password", "sentence"}));
    EXPECT_EQ(code_of(unlock(gate, clock, "stop", "sentence", "The quiet hour.", kNow)), "ok");
    EXPECT_EQ(code_of(unlock(gate, clock, "stop", "sentence", "the loud hour", kNow)), "denied");
    EXPECT_EQ(gate.failures, 1u);
}

TEST(Gate, DelayedAccess) {
    FakeClock clock;
    GateFile gate = configured_gate();
    EXPECT_EQ(request_delay(gate, kNow)->message, "delayed access is not set up");
    gate.settings.delayed_enabled = true;
    EXPECT_FALSE(request_delay(gate, kNow));
    gate.delay->elapsed_ms = 1000;
    EXPECT_FALSE(request_delay(gate, kNow + 5));
    EXPECT_EQ(gate.delay, (DelayRequest{kNow, 1000}));
    EXPECT_EQ(state(gate, kNow).delay_ready_ms, kNow + 120 * 60000 - 1000);

    // Values read from the file may be anything: the instant saturates.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    GateFile extreme = gate;
    extreme.settings.delay_mins = std::numeric_limits<uint64_t>::max();
    extreme.delay->elapsed_ms = kMin;
    EXPECT_EQ(state(extreme, kNow).delay_ready_ms, kMax);
    extreme.settings.delay_mins = 0;
    extreme.delay->elapsed_ms = kMax;
    EXPECT_EQ(state(extreme, kMin + 5).delay_ready_ms, kMin);

    struct Case {
        int64_t elapsed_ms;
        bool opens;
    };
    for (const Case c : {Case{120 * 60000 - 1, false}, Case{120 * 60000, true}, Case{125 * 60000 - 1, true},
                         Case{125 * 60000, false}}) {
        gate.delay = DelayRequest{kNow, c.elapsed_ms};
        const Outcome<access::GateTicket> got = unlock(gate, clock, "stop", "delay", "", kNow);
        EXPECT_EQ(got.ok(), c.opens) << c.elapsed_ms;
        EXPECT_EQ(gate.delay.has_value(), !c.opens) << c.elapsed_ms << ": a used delay is spent";
    }
    gate.delay = DelayRequest{kNow, 120 * 60000};
    const Outcome<access::GateTicket> timed = unlock(gate, clock, "stop", "timed", "", kNow);
    ASSERT_TRUE(timed.ok());
    EXPECT_EQ(timed.value->method, "delay");
    cancel_delay(gate);
    EXPECT_FALSE(gate.delay);

    gate.settings.scheduled_enabled = true;
    gate.settings.schedules = {{-1, 21, 0, 240}};
    clock.open_until = kNow + 5;
    const Outcome<access::GateTicket> scheduled = unlock(gate, clock, "stop", "timed", "", kNow);
    ASSERT_TRUE(scheduled.ok());
    EXPECT_EQ(scheduled.value->method, "schedule");
    EXPECT_EQ(gate.open_until_ms, kNow + 900000) << "fifteen minutes whatever the window's end";
    EXPECT_EQ(methods(gate), (std::vector<std::string>{"password", "delay", "schedule"}));
}

TEST(Gate, SchedulesInLocalTime) {
    omba::testing::ZoneScope berlin("Europe/Berlin");
    const LocalClock clock;
    // 2024-01-16 00:30 in Berlin (UTC+1) is 2024-01-15 23:30 UTC.
    const int64_t half_past_midnight = 1705361400000;
    const std::vector<access::AccessSchedule> nightly{{-1, 21, 0, 240}};
    EXPECT_EQ(clock.scheduled_window(nightly, half_past_midnight), half_past_midnight + 30 * 60000);
    EXPECT_FALSE(clock.scheduled_window({{-1, 24, 0, 240}}, half_past_midnight));
    EXPECT_FALSE(clock.scheduled_window({{7, 0, 0, 1440}}, half_past_midnight));
    // 2024-03-31 02:30 does not exist in Berlin: that day's window never opens.
    const int64_t after_the_gap = 1711848600000; // 03:30 local, 01:30 UTC
    EXPECT_FALSE(clock.scheduled_window({{0, 2, 30, 120}}, after_the_gap));
}

TEST(Tickets, MacAgreesWithPython) {
    GateFile gate = configured_gate();
    const access::GateTicket ticket = mint_ticket(gate.key_b64, "loosen_protection", "password", kNow);
    EXPECT_EQ(ticket.issued_ms, kNow);
    EXPECT_EQ(ticket.expires_ms, kNow + 600000);
    EXPECT_EQ(ticket.mac.size(), 44u);
    const std::string script =
        "import hmac, hashlib, base64, sys\n"
        "key = base64.b64decode('" +
        gate.key_b64 +
        "')\n"
        "m = b'loosen_protection|1700000000000|1700000600000|password'\n"
        "sys.stdout.write(base64.b64encode(hmac.new(key, m, hashlib.sha256).digest()).decode())\n";
    const omba::testing::PythonAnswer answer = omba::testing::run_python(script);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.out, ticket.mac);
}

TEST(Tickets, Verification) {
    GateFile gate = configured_gate();
    const auto ticket = [&](std::string_view action, int64_t at = kNow) {
        return mint_ticket(gate.key_b64, action, "password", at);
    };
    const auto verdict = [&](const std::optional<access::GateTicket>& t, std::string_view wanted, int64_t now) {
        Refusal r = verify_ticket(gate, t, wanted, now);
        return r ? r->code + ": " + r->message : std::string("ok");
    };
    access::GateTicket raised = ticket("stop");
    raised.expires_ms += 1000;
    access::GateTicket future = mint_ticket(gate.key_b64, "stop", "password", kNow + 61000);
    access::GateTicket long_lived =
        access::mint_ticket(must(crypto::from_base64(gate.key_b64)), "stop", "password", kNow, kNow + 600001);
    access::GateTicket bad_mac = ticket("stop");
    bad_mac.mac = "AAAA";
    struct Case {
        const char* desc;
        std::optional<access::GateTicket> ticket;
        const char* wanted;
        int64_t now;
        std::string expected;
    };
    const Case cases[] = {
        {"no ticket", std::nullopt, "stop", kNow, "gated: stop needs the access gate first"},
        {"own action, last instant", ticket("stop"), "stop", kNow + 599999, "ok"},
        {"expired", ticket("stop"), "stop", kNow + 600000, "expired: the ticket has expired"},
        {"expiry raised by hand", raised, "stop", kNow, "bad_ticket: the ticket was not minted by this davidudu"},
        {"mac too short", bad_mac, "stop", kNow, "bad_ticket: the ticket was not minted by this davidudu"},
        {"61 s from the future", future, "stop", kNow, "expired: the ticket has expired"},
        {"lives too long", long_lived, "stop", kNow, "expired: the ticket has expired"},
        {"loosen_protection for stop", ticket("loosen_protection"), "stop", kNow, "ok"},
        {"loosen_protection for settings", ticket("loosen_protection"), "settings", kNow, "ok"},
        {"loosen_protection for gate_configure", ticket("loosen_protection"), "gate_configure", kNow, "ok"},
        {"loosen_protection for uninstall", ticket("loosen_protection"), "uninstall", kNow,
         "wrong_ticket: a loosen_protection ticket does not allow uninstall"},
        {"settings for loosen_settings", ticket("settings"), "loosen_settings", kNow, "ok"},
        {"configure_gate for gate_configure", ticket("configure_gate"), "gate_configure", kNow, "ok"},
        {"uninstall for stop_davidudu", ticket("uninstall"), "stop_davidudu", kNow, "ok"},
        {"stop for uninstall", ticket("stop"), "uninstall", kNow,
         "wrong_ticket: a stop ticket does not allow uninstall"},
        {"break_glass for anything", ticket("break_glass"), "lockdown_anything", kNow, "ok"},
        {"session is no family", ticket("session"), "stop", kNow, "wrong_ticket: a session ticket does not allow stop"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verdict(c.ticket, c.wanted, c.now), c.expected) << c.desc;

    // Another key: every old ticket stops verifying.
    const access::GateTicket old = ticket("stop");
    gate.key_b64 = crypto::to_base64(crypto::Bytes(32, 9));
    EXPECT_EQ(verdict(old, "stop", kNow), "bad_ticket: the ticket was not minted by this davidudu");
}

TEST(Tickets, OneShotTicketsAreSpentOnRedemptionOnly) {
    GateFile gate = configured_gate();
    const access::GateTicket glass = mint_ticket(gate.key_b64, "break_glass", "password", kNow);
    EXPECT_FALSE(verify_ticket(gate, glass, "stop", kNow));
    EXPECT_FALSE(verify_ticket(gate, glass, "stop", kNow)) << "verifying does not use it up";
    EXPECT_FALSE(redeem_ticket(gate, glass, "break_glass", kNow));
    EXPECT_TRUE(is_spent(gate, glass.mac));
    EXPECT_EQ(redeem_ticket(gate, glass, "stop", kNow + 1)->code, "spent");
    EXPECT_EQ(verify_ticket(gate, glass, "stop", kNow + 1)->message, "the ticket was already used");

    const access::GateTicket uninstall = mint_ticket(gate.key_b64, "uninstall", "password", kNow);
    EXPECT_FALSE(redeem_ticket(gate, uninstall, "stop", kNow));
    EXPECT_EQ(redeem_ticket(gate, uninstall, "uninstall", kNow)->code, "spent");
    ASSERT_EQ(gate.spent.size(), 2u);

    // A stop ticket is not one-shot; spent entries go once they expire.
    const access::GateTicket stop = mint_ticket(gate.key_b64, "stop", "password", kNow);
    EXPECT_FALSE(redeem_ticket(gate, stop, "stop", kNow));
    EXPECT_FALSE(redeem_ticket(gate, stop, "stop", kNow));
    EXPECT_EQ(gate.spent.size(), 2u);
    EXPECT_EQ(redeem_ticket(gate, stop, "stop", kNow + 600000)->code, "expired");
    EXPECT_TRUE(gate.spent.empty());
}

TEST(Gate, StateSnapshot) {
    GateFile gate = configured_gate();
    access::GateState snapshot = state(gate, kNow);
    EXPECT_EQ(snapshot.methods, std::vector<std::string>{"password"});
    EXPECT_FALSE(snapshot.open_until_ms);
    EXPECT_FALSE(snapshot.delay_ready_ms);
    gate.open_until_ms = kNow + 1;
    gate.delay = DelayRequest{kNow, 5};
    EXPECT_EQ(state(gate, kNow).open_until_ms, kNow + 1);
    EXPECT_FALSE(state(gate, kNow + 1).open_until_ms);
    EXPECT_FALSE(state(gate, kNow).delay_ready_ms) << "delayed access is off";
    gate.settings.password_enabled = false;
    EXPECT_TRUE(state(gate, kNow).methods.empty());
}

} // namespace
} // namespace omba::davidudu::gate
