// The protection policy in force and the approved settings: tightening is
// free, loosening takes a ticket or the household, a refusal changes nothing.

#include "davidudu/daemon/tests/request_fixture.h"
#include "governed/governed_settings.h"
#include "wire/envelope.h"

#include <limits>

namespace omba::davidudu::daemon {
namespace {

using testing::kNow;

protect::ProtectionPolicy policy(uint64_t version, protect::ProtectionLevel level = protect::ProtectionLevel::Strict) {
    protect::ProtectionPolicy p;
    p.version = version;
    p.level = level;
    p.dns.enabled = true;
    return p;
}

// The in-force policy with uninstall blocking switched off: looser.
protect::ProtectionPolicy looser(uint64_t version) {
    protect::ProtectionPolicy p = policy(version);
    p.hardening.block_uninstall = false;
    return p;
}

json::Value governed_settings(governed::Firmness strictness) {
    governed::GovernedSettings settings;
    settings.intention = "focus";
    settings.strictness = strictness;
    return json::to_value(settings);
}

json::Value with(json::Value value, std::string key, json::Value member) {
    value.as_object().set(std::move(key), std::move(member));
    return value;
}

class ProtectionRequests : public testing::RequestsTest {
protected:
    ProtectionRequests() {
        state.policy = policy(3);
        state.save_policy();
    }
    wire::DaviduduToApp propose(json::Value settings, std::optional<access::GateTicket> ticket = std::nullopt) {
        return ask(wire::request::ProposeSettings{std::move(settings), std::move(ticket)});
    }
    wire::DaviduduToApp apply(protect::ProtectionPolicy p, std::optional<access::GateTicket> ticket = std::nullopt) {
        return ask(wire::request::ApplyProtection{std::move(p), std::move(ticket)});
    }
};

TEST_F(ProtectionRequests, TighteningIsAppliedAndAnOlderVersionChangesNothing) {
    protect::ProtectionPolicy raised = policy(4, protect::ProtectionLevel::Lockdown);
    const wire::DaviduduToApp reply = apply(raised);
    ASSERT_EQ(outcome(reply), "report");
    EXPECT_EQ(state.policy, raised);
    EXPECT_EQ(must(json::read_text<protect::ProtectionPolicy>(file("policy.json"))), raised);
    EXPECT_EQ(std::get<wire::reply::Report>(reply).report, state.report);
    EXPECT_EQ(state.report.version, 4u) << "the report was rebuilt";
    EXPECT_NE(std::find(fake->calls.log.begin(), fake->calls.log.end(), "apply"), fake->calls.log.end());

    // An equal version goes on.
    raised.dns.block_domains = {"example.com"};
    EXPECT_EQ(outcome(apply(raised)), "report");
    EXPECT_EQ(state.policy, raised);

    forget("policy.json");
    fake->calls.log.clear();
    const protect::ProtectionReport before = state.report;
    const wire::DaviduduToApp old = apply(looser(2));
    EXPECT_EQ(std::get<wire::reply::Report>(old).report, before);
    EXPECT_EQ(state.policy, raised);
    EXPECT_FALSE(exists("policy.json"));
    EXPECT_TRUE(fake->calls.log.empty());
}

TEST_F(ProtectionRequests, LooseningWithoutASeatTakesATicketOrTheApprovedProtection) {
    configure_password_gate();
    struct Case {
        const char* name;
        std::optional<access::GateTicket> ticket;
        std::string expected;
    };
    const Case refused[] = {
        {"no ticket", std::nullopt, "gated: loosen_protection needs the access gate first"},
        {"a stop ticket", ticket("stop"), "wrong_ticket: a stop ticket does not allow loosen_protection"},
    };
    for (const Case& c : refused) {
        forget("policy.json");
        forget("gate.json");
        EXPECT_EQ(outcome(apply(looser(4), c.ticket)), c.expected) << c.name;
        EXPECT_EQ(state.policy, policy(3)) << c.name;
        EXPECT_FALSE(exists("policy.json")) << c.name;
        EXPECT_TRUE(exists("gate.json")) << c.name << ": the gate is saved whatever the outcome";
    }
    EXPECT_EQ(outcome(apply(looser(4), ticket("loosen_protection"))), "report");
    EXPECT_EQ(state.policy, looser(4));

    // Approved with the settings: no ticket, but only for exactly that policy.
    state.policy = policy(5);
    state.save_settings(
        json::Value(json::Object::from_members({{"protection", json::to_value(looser(6))}, {"intention", "x"}})));
    protect::ProtectionPolicy other = looser(6);
    other.blind_grace_secs = 19;
    EXPECT_EQ(outcome(apply(other)), "gated: loosen_protection needs the access gate first");
    EXPECT_EQ(outcome(apply(looser(6))), "report");
    EXPECT_EQ(state.policy, looser(6));
}

TEST_F(ProtectionRequests, AGovernedDeviceLoosensOnlyWithinTheHouseholdsPolicy) {
    ASSERT_EQ(outcome(ask(wire::request::SetSeat{wire::SeatCredential{"https://a.convex.cloud", "s", "t"}})), "ok");
    const std::string managed =
        "managed: this device follows its household's protection; the davidudu reads it from the Portal itself";
    state.seat_kick = false;
    forget("policy.json");
    EXPECT_EQ(outcome(apply(looser(4), ticket("loosen_protection"))), managed) << "a local ticket does not count";
    EXPECT_TRUE(state.seat_kick);
    EXPECT_EQ(state.policy, policy(3));
    EXPECT_FALSE(exists("policy.json"));

    protect::ProtectionPolicy household = looser(4);
    household.hardening.no_tethering = false;
    state.household_policy = household;
    protect::ProtectionPolicy loosest = household;
    loosest.dns.enabled = false;
    EXPECT_EQ(outcome(apply(loosest)), managed);
    EXPECT_EQ(outcome(apply(looser(4))), "report");
    EXPECT_EQ(state.policy, looser(4));
}

TEST_F(ProtectionRequests, GetSettingsWithNothingApproved) {
    EXPECT_EQ(ask(wire::request::GetSettings{}), (wire::DaviduduToApp{wire::reply::Settings{nullptr, 0, ""}}));
}

TEST_F(ProtectionRequests, HouseholdProposals) {
    // The first approval takes anything, even the household's on a device without a seat.
    json::Value cloud = with(governed_settings(governed::Firmness::Firm), "source", "cloud");
    const wire::DaviduduToApp first = propose(with(cloud, "policy_version", 5));
    ASSERT_EQ(outcome(first), "settings");
    EXPECT_EQ(std::get<wire::reply::Settings>(first).version, 1u);
    EXPECT_EQ(state.approved.policy_version, 5u);
    EXPECT_EQ(state.approved.settings, governed_settings(governed::Firmness::Firm)) << "stored without source";

    struct Case {
        json::Value version;
        std::string expected;
    };
    const Case ungoverned[] = {
        {5, "stale: an older household policy than the one in force"},
        {4, "stale: an older household policy than the one in force"},
        {json::Value(-7), "stale: an older household policy than the one in force"},
        {json::Value(6.5), "stale: an older household policy than the one in force"},
        {"6", "stale: an older household policy than the one in force"},
        {6, "gated: this device is not managed by a household"},
    };
    for (const Case& c : ungoverned) {
        forget("settings.json");
        EXPECT_EQ(outcome(propose(with(cloud, "policy_version", c.version))), c.expected);
        EXPECT_FALSE(exists("settings.json"));
        EXPECT_EQ(state.approved.version, 1u);
    }

    ASSERT_EQ(outcome(ask(wire::request::SetSeat{wire::SeatCredential{"https://a.convex.cloud", "s", "t"}})), "ok");
    // Governed: no loosening test and no ticket.
    const wire::DaviduduToApp taken =
        propose(with(with(governed_settings(governed::Firmness::Gentle), "source", "cloud"), "policy_version", 6));
    ASSERT_EQ(outcome(taken), "settings");
    EXPECT_EQ(state.approved.version, 2u);
    EXPECT_EQ(state.approved.policy_version, 6u);
    EXPECT_EQ(must(json::read_text<Approved>(file("settings.json"))), state.approved);
}

// Settings whose reply could not go out on one line are refused before they
// are stored; those just within the limit are kept and answered.
TEST_F(ProtectionRequests, AProposalWhoseReplyWouldPassTheLineLimitIsRefusedBeforeItIsStored) {
    auto notes = [](size_t n) {
        json::Object object;
        object.set("notes", json::Value(std::string(n, 'x')));
        return json::Value(std::move(object));
    };
    // The reply's length grows one byte with each "x"; the largest request
    // number is the one whose reply is longest.
    const std::string empty_reply = must(wire::encode_reply(
        std::numeric_limits<uint64_t>::max(), wire::reply::Settings{notes(0), 1, hash_settings_value(notes(0))}));
    const size_t most = wire::kLineLimit - empty_reply.size();

    forget("settings.json");
    EXPECT_EQ(outcome(propose(notes(most + 1))),
              "bad_request: these settings are too large to approve: their reply would be message too large (" +
                  std::to_string(wire::kLineLimit) + " bytes)");
    EXPECT_EQ(state.approved, Approved{});
    EXPECT_FALSE(exists("settings.json"));
    EXPECT_TRUE(wire::encode_reply(7, ask(wire::request::GetSettings{})).ok());

    const wire::DaviduduToApp kept = propose(notes(most));
    ASSERT_EQ(outcome(kept), "settings");
    EXPECT_EQ(std::get<wire::reply::Settings>(kept).version, 1u);
    EXPECT_TRUE(exists("settings.json"));
    EXPECT_TRUE(wire::encode_reply(std::numeric_limits<uint64_t>::max(), ask(wire::request::GetSettings{})).ok());
}

TEST_F(ProtectionRequests, LocalProposalsOfGovernedSettings) {
    ASSERT_EQ(outcome(propose(governed_settings(governed::Firmness::Firm))), "settings");
    configure_password_gate();

    // The same settings with a "source" key: nothing is written.
    forget("settings.json");
    const wire::DaviduduToApp same = propose(with(governed_settings(governed::Firmness::Firm), "source", "local"));
    EXPECT_EQ(std::get<wire::reply::Settings>(same).version, 1u);
    EXPECT_FALSE(exists("settings.json"));

    const wire::DaviduduToApp stricter = propose(governed_settings(governed::Firmness::Strict));
    EXPECT_EQ(std::get<wire::reply::Settings>(stricter).version, 2u);
    EXPECT_EQ(std::get<wire::reply::Settings>(stricter).hash,
              hash_settings_value(governed_settings(governed::Firmness::Strict)));

    forget("settings.json");
    forget("gate.json");
    const Approved before = state.approved;
    EXPECT_EQ(outcome(propose(governed_settings(governed::Firmness::Gentle))),
              "gated: settings needs the access gate first");
    EXPECT_EQ(state.approved, before);
    EXPECT_FALSE(exists("settings.json"));
    EXPECT_TRUE(exists("gate.json"));
    EXPECT_EQ(outcome(propose(governed_settings(governed::Firmness::Gentle), ticket("loosen_settings"))), "settings");
    EXPECT_EQ(state.approved.version, 3u);
}

TEST_F(ProtectionRequests, KeyByKeyWhenTheSettingsAreNotGovernedSettings) {
    const json::Value approved = must(json::parse(
        R"({"intention":"x","settings_version":1,"strictness":"firm","firmness":2,"protection":{"level":"strict"}})"));
    struct Case {
        const char* name;
        const char* proposed;
        bool loosens;
    };
    const Case cases[] = {
        {"the same", R"({"intention":"x","settings_version":1,"strictness":"firm","firmness":2,
                        "protection":{"level":"strict"}})",
         false},
        {"a new settings version", R"({"intention":"x","settings_version":9,"strictness":"firm","firmness":2,
                                      "protection":{"level":"strict"}})",
         false},
        {"stricter", R"({"intention":"x","settings_version":1,"strictness":"strict","firmness":2.5,
                        "protection":{"level":"lockdown"}})",
         false},
        {"gentler", R"({"intention":"x","settings_version":1,"strictness":"gentle","firmness":2,
                       "protection":{"level":"strict"}})",
         true},
        {"firmness down", R"({"intention":"x","settings_version":1,"strictness":"firm","firmness":1.5,
                             "protection":{"level":"strict"}})",
         true},
        {"firmness not a number", R"({"intention":"x","settings_version":1,"strictness":"firm","firmness":"3",
                                     "protection":{"level":"strict"}})",
         true},
        {"protection looser", R"({"intention":"x","settings_version":1,"strictness":"firm","firmness":2,
                                 "protection":{"level":"standard"}})",
         true},
        {"protection dropped", R"({"intention":"x","settings_version":1,"strictness":"firm","firmness":2})", true},
        {"strictness dropped", R"({"intention":"x","settings_version":1,"firmness":2,
                                  "protection":{"level":"strict"}})",
         true},
        {"another key changed", R"({"intention":"y","settings_version":1,"strictness":"firm","firmness":2,
                                   "protection":{"level":"strict"}})",
         true},
        {"a key added", R"({"intention":"x","settings_version":1,"strictness":"firm","firmness":2,
                                          "protection":{"level":"strict"},"extra":null})",
         true},
        {"not an object", "[1,2]", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_loosened(approved, must(json::parse(c.proposed))), c.loosens) << c.name;

    // A protection value may be added when there was none, if it reads as a policy.
    const json::Value bare = must(json::parse(R"({"intention":"x"})"));
    EXPECT_FALSE(settings_loosened(bare, must(json::parse(R"({"intention":"x","protection":{}})"))));
    EXPECT_TRUE(settings_loosened(bare, must(json::parse(R"({"intention":"x","protection":{"level":"x"}})"))));
    EXPECT_TRUE(settings_loosened(json::Value(5), bare));
}

TEST_F(ProtectionRequests, KeyByKeyThroughTheRequest) {
    ASSERT_EQ(outcome(propose(must(json::parse(R"({"intention":"x","settings_version":1})")))), "settings");
    configure_password_gate();
    EXPECT_EQ(outcome(propose(must(json::parse(R"({"intention":"x","settings_version":2})")))), "settings");
    EXPECT_EQ(outcome(propose(must(json::parse(R"({"intention":"x","settings_version":2,"protection":{}})")))),
              "settings");
    EXPECT_EQ(state.approved.version, 3u);
    EXPECT_EQ(outcome(propose(must(json::parse(R"({"intention":"x","settings_version":2,"protection":{},"a":1})")))),
              "gated: settings needs the access gate first");
    EXPECT_EQ(state.approved.version, 3u);
}

} // namespace
} // namespace omba::davidudu::daemon
