// The requests about the link with the Duvire, the shield, the household
// seat, the planned stop and the uninstall, asked of a loaded state.

#include <algorithm>
#include <functional>

#include "davidudu/daemon/tests/request_fixture.h"

namespace omba::davidudu::daemon {
namespace {

using protect::TamperKind;
using testing::kNow;

constexpr int64_t kDay = 86400000;

wire::AppStatus watching(bool sighted = false) {
    wire::AppStatus status;
    status.app_version = "2.2";
    status.pid = 42;
    status.watching = true;
    status.sighted = sighted;
    return status;
}

wire::SeatCredential seat(std::string url, std::string id = "seat-1", std::string token = "token-1") {
    return {std::move(url), std::move(id), std::move(token)};
}

class LinkRequests : public testing::RequestsTest {
protected:
    wire::DaviduduToApp heartbeat(wire::AppStatus status, int64_t now_ms) {
        return ask(wire::request::Heartbeat{std::move(status)}, now_ms);
    }
    bool blind_cover() const {
        for (const CoverReason& reason : state.watchdog.covers)
            if (reason.kind == CoverKind::DuvireBlind)
                return true;
        return false;
    }
    size_t events_of(TamperKind kind) const {
        return std::count_if(state.recent_tamper.begin(), state.recent_tamper.end(),
                             [&](const protect::TamperEvent& e) { return e.kind == kind; });
    }
};

TEST_F(LinkRequests, HelloRemembersTheDuvireButNotTheCommandLine) {
    const wire::DaviduduToApp first = ask(wire::request::Hello{7, "2.1", 41});
    EXPECT_EQ(logged.substr(logged.find("omba-davidudu: ") + 15), "the Duvire 2.1 (pid 41, protocol 7) connected\n");
    const auto& welcome = std::get<wire::reply::Welcome>(first);
    EXPECT_EQ(welcome.protocol, 1u);
    EXPECT_EQ(welcome.davidudu_version, "1.0.1");
    EXPECT_EQ(welcome.status, state.protector_status());
    ask(wire::request::Hello{1, "2.2", 42});
    EXPECT_EQ(state.duvire_version, "2.2");
    ask(wire::request::Hello{1, "cli:1.0.1", 43});
    EXPECT_NE(logged.find("omba-davidudu cli:1.0.1 (pid 43) connected"), std::string::npos) << logged;
    EXPECT_EQ(state.duvire_version, "2.2");
}

TEST_F(LinkRequests, AHeartbeatEndsTheRelaunchBookkeepingAndThePlannedStop) {
    Watchdog& w = state.watchdog;
    w.attempts = 3;
    w.gone_reported = true;
    w.last_relaunch_ms = kNow - 5;
    w.planned_stop_until_ms = kNow + kDay;
    w.set_cover(CoverKind::DuvireGone, std::string(kGoneCoverText));
    EXPECT_EQ(outcome(heartbeat(watching(true), kNow)), "ok");
    ASSERT_EQ(state.recent_tamper.size(), 1u);
    EXPECT_EQ(state.recent_tamper.back(),
              (protect::TamperEvent{TamperKind::AppRelaunched, kNow, "the Duvire is back after 3 relaunch attempt(s)",
                                    true}));
    EXPECT_EQ(w.attempts, 0u);
    EXPECT_FALSE(w.gone_reported);
    EXPECT_FALSE(w.last_relaunch_ms);
    EXPECT_FALSE(w.planned_stop_until_ms);
    EXPECT_EQ(w.last_heartbeat_ms, kNow);
    EXPECT_TRUE(w.covers.empty());
    EXPECT_EQ(w.duvire_status, watching(true));

    // Reported gone without attempts: nothing to record.
    w.gone_reported = true;
    heartbeat(watching(true), kNow + 1);
    EXPECT_EQ(state.recent_tamper.size(), 1u);
    EXPECT_FALSE(w.gone_reported);
}

TEST_F(LinkRequests, BlindnessCoversOnceTheGraceHasPassed) {
    state.console_user = platform::ConsoleUser{"ada", 501};
    state.policy.hold_when_blind = true;
    state.policy.blind_grace_secs = 30;
    const std::string shown = "show " + std::string(kBlindCoverText);

    heartbeat(watching(), kNow);
    EXPECT_EQ(state.watchdog.blind_since_ms, kNow);
    heartbeat(watching(), kNow + 29999);
    EXPECT_FALSE(blind_cover());
    EXPECT_TRUE(fake->calls.log.empty());
    heartbeat(watching(), kNow + 30000);
    EXPECT_TRUE(blind_cover());
    EXPECT_EQ(fake->calls.log, std::vector<std::string>{shown});
    EXPECT_EQ(state.watchdog.blind_since_ms, kNow) << "the start of blindness is kept";

    // What makes the Duvire not blind: each removes the cover and forgets the start.
    struct Case {
        const char* name;
        std::function<void(wire::AppStatus&)> edit;
    };
    const int64_t later = kNow + 40000;
    const Case not_blind[] = {
        {"sighted", [](wire::AppStatus& s) { s.sighted = true; }},
        {"not watching", [](wire::AppStatus& s) { s.watching = false; }},
        {"a lock shown",
         [&](wire::AppStatus& s) {
             s.showing = protect::intervention::Lock{"l", later + 1};
         }},
        {"a cover shown", [](wire::AppStatus& s) { s.showing = protect::intervention::Cover{"c"}; }},
        {"a hold shown", [](wire::AppStatus& s) { s.showing = protect::intervention::Hold{"h"}; }},
        {"paused past now", [&](wire::AppStatus& s) { s.paused_until_ms = later + 1; }},
    };
    for (const Case& c : not_blind) {
        heartbeat(watching(), later - 30000);
        heartbeat(watching(), later);
        ASSERT_TRUE(blind_cover()) << c.name;
        wire::AppStatus status = watching();
        c.edit(status);
        heartbeat(status, later);
        EXPECT_FALSE(blind_cover()) << c.name;
        EXPECT_FALSE(state.watchdog.blind_since_ms) << c.name;
    }

    // Still blind: a message or a nudge does not cover, a pause ending now is over.
    const Case still_blind[] = {
        {"a message shown", [](wire::AppStatus& s) { s.showing = protect::intervention::Message{"m"}; }},
        {"a nudge shown", [](wire::AppStatus& s) { s.showing = protect::intervention::Nudge{"n"}; }},
        {"a pause ending now", [&](wire::AppStatus& s) { s.paused_until_ms = later; }},
    };
    for (const Case& c : still_blind) {
        heartbeat(watching(true), later);
        wire::AppStatus status = watching();
        c.edit(status);
        heartbeat(status, later);
        EXPECT_EQ(state.watchdog.blind_since_ms, later) << c.name;
    }

    // Holding when blind is the policy's choice.
    state.policy.hold_when_blind = false;
    heartbeat(watching(), later + 100000);
    EXPECT_FALSE(state.watchdog.blind_since_ms);
    EXPECT_FALSE(blind_cover());
}

TEST_F(LinkRequests, WithNoGraceTheFirstBlindHeartbeatCovers) {
    state.policy.hold_when_blind = true;
    state.policy.blind_grace_secs = 0;
    heartbeat(watching(), kNow);
    EXPECT_TRUE(blind_cover());
}

TEST_F(LinkRequests, ASettingsMismatchIsRecordedOncePerDistinctHash) {
    // Nothing approved: every heartbeat is fine.
    wire::AppStatus status = watching(true);
    status.settings_hash = "feed";
    EXPECT_EQ(outcome(heartbeat(status, kNow)), "ok");

    state.save_settings(must(json::parse(R"({"intention":"focus"})")));
    const std::string approved = state.approved.hash;
    struct Step {
        std::string hash;
        std::string reply;
        size_t events;
    };
    const Step steps[] = {
        {"feed", "settings", 1}, {"feed", "settings", 1}, {"beef", "settings", 2}, {"beef", "settings", 2},
        {approved, "ok", 2},     {"beef", "settings", 3}, {"", "ok", 3},           {"beef", "settings", 4},
    };
    for (const Step& step : steps) {
        status.settings_hash = step.hash;
        const wire::DaviduduToApp reply = heartbeat(status, kNow);
        EXPECT_EQ(outcome(reply), step.reply) << step.hash;
        EXPECT_EQ(events_of(TamperKind::FilesModified), step.events) << step.hash;
        if (step.reply == "settings") {
            EXPECT_EQ(reply, settings_reply(state));
        }
    }
    EXPECT_EQ(state.recent_tamper.back(),
              (protect::TamperEvent{TamperKind::FilesModified, kNow,
                                    "the Duvire's governed settings differ from the approved copy; the approved copy "
                                    "was sent back",
                                    true}));
}

TEST_F(LinkRequests, SeatUrls) {
    struct Case {
        const char* url;
        bool in_dev;
        bool installed;
    };
    const Case cases[] = {
        {"https://happy-otter.convex.cloud", true, true},
        {"http://localhost", true, false},
        {"http://localhost:3210", true, false},
        {"http://127.0.0.1/api", true, false},
        {"http://127.0.0.1:3210/", true, false},
        {"http://localhost.evil.example", false, false},
        {"http://127.0.0.1.evil.example", false, false},
        {"http://localhostx", false, false},
        {"http://localhost@evil.example", false, false},
        {"http://[::1]:3210", false, false},
        {"http://happy-otter.convex.cloud", false, false},
        {"ftp://localhost", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(seat_url_allowed(c.url, true), c.in_dev) << c.url;
        EXPECT_EQ(seat_url_allowed(c.url, false), c.installed) << c.url;
    }

    EXPECT_EQ(outcome(ask(wire::request::SetSeat{seat("http://localhost.evil.example")})),
              "bad_seat: the seat's Convex URL must be https");
    EXPECT_FALSE(state.seat);
    EXPECT_FALSE(exists("seat.json"));
    state.paths.dev = false;
    EXPECT_EQ(outcome(ask(wire::request::SetSeat{seat("http://localhost:3210")})),
              "bad_seat: the seat's Convex URL must be https");
    state.paths.dev = true;
    EXPECT_EQ(outcome(ask(wire::request::SetSeat{seat("http://localhost:3210")})), "ok");
    EXPECT_TRUE(state.seat);
}

TEST_F(LinkRequests, ASeatIsKeptUntilTheHouseholdRemovesIt) {
    // No seat and none asked for: "seat.json" says null.
    EXPECT_EQ(outcome(ask(wire::request::SetSeat{std::nullopt})), "ok");
    EXPECT_EQ(file("seat.json"), "null");

    EXPECT_EQ(outcome(ask(wire::request::SetSeat{seat("https://a.convex.cloud")})), "ok");
    EXPECT_TRUE(state.gate.cloud_governed);
    EXPECT_TRUE(saved_gate().cloud_governed);
    EXPECT_TRUE(state.seat_kick);
    EXPECT_EQ(must(json::read_text<wire::SeatCredential>(file("seat.json"))), seat("https://a.convex.cloud"));

    // A new device token for the same seat is taken.
    EXPECT_EQ(outcome(ask(wire::request::SetSeat{seat("https://a.convex.cloud", "seat-1", "token-2")})), "ok");
    EXPECT_EQ(state.seat->device_token, "token-2");
    EXPECT_EQ(must(json::read_text<wire::SeatCredential>(file("seat.json"))).device_token, "token-2");

    const std::string managed =
        "managed: the household removes this device in the Omba portal; the davidudu follows within a minute";
    const std::optional<wire::SeatCredential> refused[] = {std::nullopt, seat("https://a.convex.cloud", "seat-2"),
                                                           seat("https://b.convex.cloud")};
    for (size_t i = 0; i < std::size(refused); ++i) {
        forget("seat.json");
        state.seat_kick = false;
        EXPECT_EQ(outcome(ask(wire::request::SetSeat{refused[i]})), managed);
        EXPECT_EQ(state.seat, seat("https://a.convex.cloud", "seat-1", "token-2"));
        EXPECT_TRUE(state.seat_kick);
        EXPECT_FALSE(exists("seat.json"));
        EXPECT_EQ(events_of(TamperKind::Other), i + 1);
    }
    EXPECT_EQ(state.recent_tamper.back(),
              (protect::TamperEvent{TamperKind::Other, kNow,
                                    "the Duvire asked the davidudu to drop its seat; kept until the household "
                                    "removes this device",
                                    false}));
}

TEST_F(LinkRequests, PlannedStopIsCappedAndNeedsAStopTicket) {
    // A gate that demands nothing lets any ticket through.
    EXPECT_EQ(outcome(ask(wire::request::PlannedStop{access::GateTicket{}, kNow + 2 * kDay})), "ok");
    EXPECT_EQ(state.watchdog.planned_stop_until_ms, kNow + 43200000);
    EXPECT_EQ(outcome(ask(wire::request::PlannedStop{access::GateTicket{}, kNow - 5})), "ok");
    EXPECT_EQ(state.watchdog.planned_stop_until_ms, kNow - 5) << "an end in the past is kept as it is";

    configure_password_gate();
    state.watchdog.planned_stop_until_ms.reset();
    access::GateTicket forged = ticket("stop");
    forged.expires_ms += 1;
    struct Case {
        const char* name;
        access::GateTicket ticket;
        std::string expected;
    };
    const Case cases[] = {
        {"none", access::GateTicket{}, "wrong_ticket: a  ticket does not allow stop"},
        {"forged", forged, "bad_ticket: the ticket was not minted by this davidudu"},
        {"other family", ticket("settings"), "wrong_ticket: a settings ticket does not allow stop"},
        {"expired", ticket("stop", "password", kNow - 600000), "expired: the ticket has expired"},
    };
    for (const Case& c : cases) {
        forget("gate.json");
        EXPECT_EQ(outcome(ask(wire::request::PlannedStop{c.ticket, kNow + 1000})), c.expected) << c.name;
        EXPECT_FALSE(state.watchdog.planned_stop_until_ms) << c.name;
        EXPECT_TRUE(exists("gate.json")) << c.name << ": the gate is saved whatever the outcome";
    }
    // Family members of "stop" are taken; an uninstall ticket is spent on it.
    EXPECT_EQ(outcome(ask(wire::request::PlannedStop{ticket("stop_monitor"), kNow + 1000})), "ok");
    const access::GateTicket uninstall = ticket("uninstall");
    EXPECT_EQ(outcome(ask(wire::request::PlannedStop{uninstall, kNow + 1000})), "ok");
    EXPECT_NE(logged.find("(uninstall via password)"), std::string::npos) << logged;
    EXPECT_TRUE(gate::is_spent(saved_gate(), uninstall.mac));
    EXPECT_EQ(outcome(ask(wire::request::Uninstall{uninstall})), "spent: the ticket was already used");
}

TEST_F(LinkRequests, Uninstall) {
    configure_password_gate();
    const access::GateTicket good = ticket("uninstall");

    // Lockdown on: refused before the ticket is looked at.
    ASSERT_TRUE(io::write_atomic(paths.state_file("lockdown.json"), "{}").ok());
    forget("gate.json");
    EXPECT_EQ(outcome(ask(wire::request::Uninstall{good})),
              "lockdown_on: Lockdown is on: turn it off (break glass) before removing Omba");
    EXPECT_TRUE(state.gate.spent.empty());
    EXPECT_FALSE(exists("gate.json"));
    EXPECT_FALSE(state.uninstall_requested);
    forget("lockdown.json");

    // A refused ticket is a tamper event, recorded before the answer.
    EXPECT_EQ(outcome(ask(wire::request::Uninstall{ticket("stop")})),
              "wrong_ticket: a stop ticket does not allow uninstall");
    ASSERT_EQ(state.recent_tamper.size(), 1u);
    EXPECT_EQ(state.recent_tamper.back(),
              (protect::TamperEvent{TamperKind::UninstallAttempt, kNow,
                                    "uninstall refused: a stop ticket does not allow uninstall", false}));
    EXPECT_FALSE(state.uninstall_requested);

    EXPECT_EQ(outcome(ask(wire::request::Uninstall{good})), "ok");
    EXPECT_TRUE(state.uninstall_requested);
    EXPECT_NE(logged.find("uninstall allowed (uninstall via password)"), std::string::npos) << logged;
    EXPECT_EQ(saved_gate().spent, (std::vector<SpentEntry>{{good.mac, good.expires_ms}}));
    EXPECT_TRUE(fake->calls.log.empty()) << "the watchdog carries the uninstall out";

    // A break-glass ticket serves too, once.
    state.uninstall_requested = false;
    const access::GateTicket glass = ticket("break_glass");
    EXPECT_EQ(outcome(ask(wire::request::Uninstall{glass})), "ok");
    EXPECT_EQ(outcome(ask(wire::request::Uninstall{glass})), "spent: the ticket was already used");
    EXPECT_EQ(state.recent_tamper.back().detail, "uninstall refused: the ticket was already used");
}

TEST_F(LinkRequests, ShieldUnshieldAndStatus) {
    state.console_user = platform::ConsoleUser{"ada", 501};
    EXPECT_EQ(outcome(ask(wire::request::Shield{protect::intervention::Hold{"breathe"}})), "ok");
    EXPECT_EQ(outcome(ask(wire::request::Unshield{})), "ok");
    EXPECT_EQ(fake->calls.log, (std::vector<std::string>{"show breathe", "hide"}));

    for (int i = 0; i < 3; ++i)
        state.record_tamper(protect::TamperEvent{TamperKind::DnsChanged, i, "dns " + std::to_string(i), true});
    const wire::DaviduduToApp status = ask(wire::request::Status{});
    const auto& reply = std::get<wire::reply::Status>(status);
    EXPECT_EQ(reply.status, state.protector_status());
    ASSERT_EQ(reply.tamper.size(), 3u);
    EXPECT_EQ(reply.tamper.front().detail, "dns 0");
}

} // namespace
} // namespace omba::davidudu::daemon
