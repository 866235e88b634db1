// The gate's requests on a loaded state: what each answers, and that the
// gate file is saved after every outcome of a request that may change it.

#include "davidudu/daemon/tests/request_fixture.h"

namespace omba::davidudu::daemon {
namespace {

using testing::kNow;
using testing::kPassword;
using testing::password_record;

wire::request::GateConfigure configure_request(std::string_view config_json,
                                               std::optional<access::GateTicket> ticket = std::nullopt) {
    return {must(json::parse(config_json)), std::move(ticket)};
}

std::string record_json(const access::PasswordRecord& record) {
    return json::to_text(record);
}

class GateRequests : public testing::RequestsTest {};

TEST_F(GateRequests, TheFirstConfigurationNeedsNoTicketAndTheWholeFlowStopsTheDuvire) {
    const wire::DaviduduToApp configured = ask(configure_request(R"({"password":"correct horse"})"));
    ASSERT_EQ(outcome(configured), "gate");
    EXPECT_EQ(std::get<wire::reply::Gate>(configured).state.methods, std::vector<std::string>{"password"});
    EXPECT_TRUE(state.gate.configured);
    const GateFile saved = saved_gate();
    EXPECT_EQ(saved, state.gate);
    ASSERT_TRUE(saved.password);
    EXPECT_TRUE(access::verify_record(*saved.password, kPassword));

    const wire::DaviduduToApp unlocked = ask(wire::request::GateUnlock{"stop", "password", std::string(kPassword)});
    ASSERT_EQ(outcome(unlocked), "ticket");
    const wire::reply::Ticket& ticket = std::get<wire::reply::Ticket>(unlocked);
    EXPECT_EQ(ticket.ticket.action, "stop");
    EXPECT_EQ(ticket.ticket.method, "password");
    EXPECT_EQ(ticket.state.open_until_ms, kNow + 900000);
    EXPECT_EQ(saved_gate().open_until_ms, kNow + 900000);

    EXPECT_EQ(outcome(ask(wire::request::PlannedStop{ticket.ticket, kNow + 60000}, kNow + 1000)), "ok");
    EXPECT_EQ(state.watchdog.planned_stop_until_ms, kNow + 60000);
    EXPECT_NE(logged.find("planned stop until " + std::to_string(kNow + 60000) + " (stop via password)"),
              std::string::npos)
        << logged;
}

TEST_F(GateRequests, AWrongPasswordIsSavedAndTheStatusWritesNothing) {
    configure_password_gate();
    EXPECT_EQ(outcome(ask(wire::request::GateUnlock{"stop", "password", "wrong"})), "denied: that is not it");
    EXPECT_EQ(saved_gate().failures, 1u);

    forget("gate.json");
    const wire::DaviduduToApp status = ask(wire::request::GateStatus{}, kNow + 5);
    EXPECT_EQ(std::get<wire::reply::Gate>(status).state, gate::state(state.gate, kNow + 5));
    EXPECT_FALSE(exists("gate.json"));
}

TEST_F(GateRequests, EveryGateRefusalIsAnsweredAndSaved) {
    configure_password_gate();
    struct Case {
        const char* name;
        wire::AppToDavidudu request;
        std::string expected;
    };
    const Case cases[] = {
        {"bad action", wire::request::GateUnlock{"Stop", "password", ""}, R"(bad_action: not an action: "Stop")"},
        {"empty action", wire::request::GateUnlock{"", "password", ""}, R"(bad_action: not an action: "")"},
        {"bad method", wire::request::GateUnlock{"stop", "fingerprint", ""},
         R"(bad_method: unknown method "fingerprint")"},
        {"sentence off", wire::request::GateUnlock{"stop", "sentence", "a b c d"},
         "not_enabled: the pass-sentence is not set up"},
        {"no schedule", wire::request::GateUnlock{"stop", "schedule", ""}, "denied: no scheduled window is open now"},
        {"no window", wire::request::GateUnlock{"stop", "session", ""}, "denied: the gate is not open"},
        {"no delay", wire::request::GateUnlock{"stop", "delay", ""}, "denied: the delayed-access window is not open"},
        {"delay off", wire::request::GateRequestDelay{}, "not_enabled: delayed access is not set up"},
    };
    for (const Case& c : cases) {
        forget("gate.json");
        const GateFile before = state.gate;
        EXPECT_EQ(outcome(ask(c.request)), c.expected) << c.name;
        EXPECT_EQ(state.gate, before) << c.name;
        EXPECT_EQ(saved_gate(), before) << c.name << ": the gate is saved whatever the outcome";
    }

    // While the household governs, local unlocks and delays are its to give.
    state.gate.cloud_governed = true;
    EXPECT_EQ(outcome(ask(wire::request::GateUnlock{"stop", "password", std::string(kPassword)})),
              "managed: this device is managed by your household: ask in the Omba portal");
    EXPECT_EQ(outcome(ask(wire::request::GateRequestDelay{})),
              "managed: this device is managed by your household: ask in the Omba portal");
    EXPECT_EQ(std::get<wire::reply::Gate>(ask(wire::request::GateStatus{})).state.methods,
              std::vector<std::string>{"partner"});
}

TEST_F(GateRequests, LockoutsAreSavedAsTheyHappen) {
    configure_password_gate();
    for (int i = 0; i < 5; ++i)
        ask(wire::request::GateUnlock{"stop", "password", "wrong"});
    EXPECT_EQ(saved_gate().locked_out_until_ms, kNow + 60000);
    EXPECT_EQ(saved_gate().lockouts, 1u);
    EXPECT_EQ(outcome(ask(wire::request::GateUnlock{"stop", "password", std::string(kPassword)}, kNow + 1)),
              "locked_out: too many wrong attempts: try again after " + std::to_string(kNow + 60000));
}

TEST_F(GateRequests, AWindowOpenedForOneActionDoesNotMintTheOneShotActions) {
    configure_password_gate();
    ASSERT_EQ(outcome(ask(wire::request::GateUnlock{"stop", "password", std::string(kPassword)})), "ticket");
    EXPECT_EQ(outcome(ask(wire::request::GateUnlock{"quit", "session", ""}, kNow + 1)), "ticket");
    EXPECT_EQ(outcome(ask(wire::request::GateUnlock{"uninstall", "session", ""}, kNow + 1)),
              "denied: uninstall needs an unlock of its own");
    EXPECT_EQ(outcome(ask(wire::request::GateUnlock{"break_glass", "session", ""}, kNow + 1)),
              "denied: break_glass needs an unlock of its own");
}

TEST_F(GateRequests, DelayRequestCancelAndLockAreSaved) {
    configure_password_gate();
    state.gate.settings.delayed_enabled = true;
    const wire::DaviduduToApp asked = ask(wire::request::GateRequestDelay{});
    ASSERT_EQ(outcome(asked), "gate");
    EXPECT_EQ(std::get<wire::reply::Gate>(asked).state.delay_ready_ms, kNow + 120 * 60000);
    EXPECT_EQ(saved_gate().delay, (DelayRequest{kNow, 0}));

    // Asking again keeps the first request.
    state.gate.delay->elapsed_ms = 5000;
    ask(wire::request::GateRequestDelay{}, kNow + 9000);
    EXPECT_EQ(saved_gate().delay, (DelayRequest{kNow, 5000}));

    EXPECT_EQ(outcome(ask(wire::request::GateCancelDelay{})), "gate");
    EXPECT_FALSE(saved_gate().delay);

    state.gate.open_until_ms = kNow + 1000;
    state.gate.cloud_governed = true; // neither cancel nor lock asks the household
    const wire::DaviduduToApp locked = ask(wire::request::GateLock{});
    ASSERT_EQ(outcome(locked), "gate");
    EXPECT_FALSE(std::get<wire::reply::Gate>(locked).state.open_until_ms);
    EXPECT_FALSE(saved_gate().open_until_ms);
}

TEST_F(GateRequests, ConfigurationBoundsAndThePassSentence) {
    std::string schedules;
    for (int i = 0; i < 25; ++i)
        schedules += R"({"weekday":1,"hour":9,"minute":)" + std::to_string(i) + R"(,"duration_mins":30},)";
    schedules += R"({"weekday":7,"hour":9,"minute":0,"duration_mins":30})";
    const std::string config = R"({"settings":{"scheduled_enabled":true,"delay_mins":0,"window_mins":5000,)"
                               R"("schedules":[{"weekday":1,"hour":24,"minute":0,"duration_mins":30},)" +
                               schedules + R"(]},"password_record":)" + record_json(password_record()) + "}";
    ASSERT_EQ(outcome(ask(configure_request(config))), "gate");
    const GateFile saved = saved_gate();
    EXPECT_EQ(saved.settings.delay_mins, 120u);
    EXPECT_EQ(saved.settings.window_mins, 1440u);
    ASSERT_EQ(saved.settings.schedules.size(), 20u);
    EXPECT_EQ(saved.settings.schedules.front(), (access::AccessSchedule{1, 9, 0, 30}));
    EXPECT_EQ(saved.settings.schedules.back(), (access::AccessSchedule{1, 9, 19, 30}));
    EXPECT_EQ(saved.password, password_record());

    // A weak sentence is refused before any ticket is asked for; the gate is
    // saved unchanged.
    forget("gate.json");
    const GateFile before = state.gate;
    EXPECT_EQ(outcome(ask(configure_request(R"({"sentence":"the quiet hour"})"))),
              "weak_sentence: a pass-sentence needs at least 4 words");
    EXPECT_EQ(saved_gate(), before);

    const auto configure_ticket = ticket("gate_configure");
    ASSERT_EQ(outcome(ask(configure_request(R"({"sentence":"  The QUIET,  hour  comes! "})", configure_ticket))),
              "gate");
    EXPECT_EQ(saved_gate().sentence_text, "The QUIET, hour comes!");
    ASSERT_TRUE(state.gate.sentence);
    EXPECT_TRUE(gate::check_sentence("the quiet hour comes", *state.gate.sentence));
    EXPECT_TRUE(state.gate.settings.sentence_enabled);
}

TEST_F(GateRequests, WhatNeedsAConfigureTicket) {
    const std::string record = record_json(password_record());
    struct Case {
        const char* name;
        std::string config;
        bool needs_ticket;
    };
    const Case cases[] = {
        {"raise the delay", R"({"settings":{"delay_mins":500}})", false},
        {"remove a schedule", R"({"settings":{"scheduled_enabled":true,"schedules":[]}})", false},
        {"nothing at all", "{}", false},
        {"lower the delay", R"({"settings":{"delay_mins":60}})", true},
        {"widen the window", R"({"settings":{"window_mins":6}})", true},
        {"delayed access on", R"({"settings":{"delayed_enabled":true}})", true},
        {"a new password", R"({"password":"another horse"})", true},
        {"a new password record", R"({"password_record":)" + record + "}", true},
        {"remove the password", R"({"password":""})", true},
    };
    for (const Case& c : cases) {
        configure_password_gate();
        state.gate.settings.delay_mins = 120;
        forget("gate.json");
        const GateFile before = state.gate;
        const std::string answer = outcome(ask(configure_request(c.config)));
        if (!c.needs_ticket) {
            EXPECT_EQ(answer, "gate") << c.name;
            EXPECT_EQ(saved_gate(), state.gate) << c.name;
            continue;
        }
        EXPECT_EQ(answer, "gated: gate_configure needs the access gate first") << c.name;
        EXPECT_EQ(state.gate, before) << c.name << ": a refused request changes nothing";
        EXPECT_EQ(saved_gate(), before) << c.name;
        EXPECT_EQ(outcome(ask(configure_request(c.config, ticket("stop")))),
                  "wrong_ticket: a stop ticket does not allow gate_configure")
            << c.name;
        EXPECT_EQ(outcome(ask(configure_request(c.config, ticket("configure_gate")))), "gate")
            << c.name << ": the Duvire's word for the family is taken";
    }
}

TEST_F(GateRequests, ManagedIsRefusedAndSavedUnchangedAndABadConfigWritesNothing) {
    configure_password_gate();
    state.gate.cloud_governed = true;
    const GateFile before = state.gate;
    forget("gate.json");
    EXPECT_EQ(outcome(ask(configure_request(R"({"settings":{"delay_mins":500}})"))),
              "managed: this device is managed by your household: change it in the Omba portal");
    EXPECT_EQ(state.gate, before);
    EXPECT_EQ(saved_gate(), before);

    struct Case {
        const char* config;
        const char* expected;
    };
    const Case cases[] = {
        {R"("x")", R"(bad_config: gate settings: invalid type: string "x", expected struct GateConfigInput)"},
        {"null", "bad_config: gate settings: invalid type: null, expected struct GateConfigInput"},
        {R"({"password":5})", "bad_config: gate settings: invalid type: integer `5`, expected a string"},
    };
    for (const Case& c : cases) {
        forget("gate.json");
        EXPECT_EQ(outcome(ask(configure_request(c.config))), c.expected);
        EXPECT_FALSE(exists("gate.json")) << c.config;
        EXPECT_EQ(state.gate, before);
    }
}

} // namespace
} // namespace omba::davidudu::daemon
