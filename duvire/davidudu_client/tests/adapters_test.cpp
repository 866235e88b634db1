// The Duvire's adapters onto the Davidudu, against a scripted Davidudu on a
// real socket: the gate's texts and its closed state while silent, the
// settings authority, the protector, and the start-up attach with its
// heartbeat.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/json/json.h"
#include "base/time/clock.h"
#include "duvire/config/config_store.h"
#include "duvire/config/credential_store.h"
#include "duvire/davidudu_client/attach.h"
#include "duvire/davidudu_client/davidudu_gate.h"
#include "duvire/davidudu_client/davidudu_protector.h"
#include "duvire/davidudu_client/davidudu_settings.h"
#include "wire/testing/fake_davidudu.h"
#include "wire/tests/socket_peer.h"

namespace omba::davidudu_client {
namespace {

using std::chrono::milliseconds;
using wire::ClientError;

TEST(GateMessage, EveryRefusalText) {
    struct Case {
        ClientError error;
        std::string text;
    } cases[] = {
        {ClientError::timeout(), "locked: Omba's davidudu did not answer in time; try again"},
        {ClientError::not_answering("Connection refused"),
         "locked: Omba's davidudu is not answering (Connection refused); nothing can be loosened until it is back"},
        {ClientError::unexpected("Ok"), "locked: unexpected answer from Omba's davidudu (Ok)"},
        {ClientError::davidudu("gated", "stop needs the access gate first"),
         "locked: stop needs the access gate first"},
        {ClientError::davidudu("spent", "the ticket was already used"), "locked: the ticket was already used"},
        {ClientError::davidudu("expired", "the ticket has expired"), "locked: the ticket has expired"},
        {ClientError::davidudu("bad_ticket", "m"), "locked: m"},
        {ClientError::davidudu("wrong_ticket", "a stop ticket does not allow uninstall"),
         "locked: a stop ticket does not allow uninstall"},
        {ClientError::davidudu("managed", "ask in the Omba portal"), "managed: ask in the Omba portal"},
        {ClientError::davidudu("locked_out", "too many wrong attempts: try again after 5"),
         "too many wrong attempts: try again after 5"},
        {ClientError::davidudu("Gated", "case counts"), "case counts"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gate_message(c.error), c.text) << c.error.display();
}

/// A settings store in a temporary folder and a scripted Davidudu on a socket.
class AdapterTest : public ::testing::Test {
protected:
    AdapterTest()
        : m_path(m_folder.path("d.sock")),
          m_store(std::make_shared<config::ConfigStore>(m_folder.path("duvire.json"),
                                                        std::make_shared<config::MemoryCredentialStore>())),
          m_client(std::make_shared<wire::DaviduduClient>(m_path, "1.2.3", wire::PeerPolicy{true})) {}

    wire::testing::FakeDavidudu& fake() {
        if (!m_fake)
            m_fake = std::make_unique<wire::testing::FakeDavidudu>(m_path);
        return *m_fake;
    }
    void edit(const std::function<void(config::DuvireConfig&)>& change) {
        config::DuvireConfig settings = m_store->load();
        change(settings);
        ASSERT_TRUE(m_store->save(settings).ok());
    }
    /// Kinds of the requests the fake received, hello left out.
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const std::string& line : fake().received())
            if (line.find(" hello") == std::string::npos)
                out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

    wire::testing::TempFolder m_folder;
    std::string m_path;
    std::shared_ptr<config::ConfigStore> m_store;
    std::shared_ptr<wire::DaviduduClient> m_client;
    std::unique_ptr<wire::testing::FakeDavidudu> m_fake;
};

access::GateTicket ticket(std::string action) {
    return access::GateTicket{std::move(action), 1, 2, "password", "mac"};
}

TEST_F(AdapterTest, GateShowsTheLocalMethodsWhileTheDavidudIsSilent) {
    edit([](config::DuvireConfig& s) {
        s.access.password_enabled = true;
        s.password = access::PasswordRecord{};
        s.access.delayed_enabled = true;
        s.access.sentence_enabled = true; // no record: not offered
    });
    DaviduduGate gate(m_client, m_store);
    access::GateState state = gate.state();
    EXPECT_EQ(state.methods, (std::vector<std::string>{"password", "delay"}));
    EXPECT_FALSE(state.open_until_ms);
    EXPECT_FALSE(state.cloud_governed);
}

TEST_F(AdapterTest, GateShowsTheLastReportClosedWhenTheDavidudGoesSilent) {
    fake().gate_state = access::GateState{{"sentence"}, 99, 77, 55, true};
    DaviduduGate gate(m_client, m_store);
    EXPECT_EQ(gate.state(), fake().gate_state);
    m_fake->stop();
    m_fake.reset();
    EXPECT_EQ(gate.state(), (access::GateState{{"sentence"}, std::nullopt, std::nullopt, 55, true}));
    EXPECT_EQ(gate.lock(), (access::GateState{{"sentence"}, std::nullopt, std::nullopt, 55, true}));
}

TEST_F(AdapterTest, TicketForHidesReasonsExceptManaged) {
    DaviduduGate gate(m_client, m_store);
    fake().set_script([](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (const auto* unlock = std::get_if<wire::request::GateUnlock>(&r)) {
            if (unlock->action == "stop")
                return wire::error_reply("gated", "stop needs the access gate first");
            if (unlock->action == "uninstall")
                return wire::error_reply("managed", "this device is managed by your household: ask in the Omba portal");
            return wire::reply::Ticket{ticket(unlock->action), access::GateState{{"password"}, 5, {}, {}, false}};
        }
        return std::nullopt;
    });
    EXPECT_EQ(gate.ticket_for("stop").error().message, "locked: unlock settings first");
    EXPECT_EQ(gate.ticket_for("uninstall").error().message,
              "managed: this device is managed by your household: ask in the Omba portal");
    Result<access::GateTicket> granted = gate.ticket_for("loosen_settings");
    ASSERT_TRUE(granted.ok());
    EXPECT_EQ(granted.value(), ticket("loosen_settings"));
    // It asked with the method "session" and no secret.
    const std::vector<wire::AppToDavidudu> requests = fake().requests();
    const auto& last = std::get<wire::request::GateUnlock>(requests.back());
    EXPECT_EQ(last.method, "session");
    EXPECT_EQ(last.secret, "");
}

TEST_F(AdapterTest, AOneShotUnlockIsHeldForItsActionAndHandedOutOnce) {
    ManualClock clock(1000);
    DaviduduGate gate(m_client, m_store, clock);
    // The Davidudu's own rule: a one-shot action gets a ticket only from an
    // unlock made for it; "session" never mints one.
    fake().set_script([](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (const auto* unlock = std::get_if<wire::request::GateUnlock>(&r)) {
            if (unlock->method == "session" && one_shot_action(unlock->action))
                return wire::error_reply("denied", unlock->action + " needs an unlock of its own");
            if (unlock->method == "password" && unlock->secret != "right")
                return wire::error_reply("denied", "wrong password");
            access::GateTicket minted{unlock->action, 1000, 1000 + 60'000, unlock->method, "mac-" + unlock->action};
            return wire::reply::Ticket{minted, access::GateState{{"password"}, 5, {}, {}, false}};
        }
        return std::nullopt;
    });
    struct Case {
        std::string desc;
        std::string action;
        std::int64_t asked_at; // when the action asks for its ticket
        bool held;             // the held ticket is what it gets
    } cases[] = {
        {"break_glass asked at once", "break_glass", 1000, true},
        {"uninstall asked just before the ticket ends", "uninstall", 1000 + 59'999, true},
        {"break_glass asked at the ticket's end", "break_glass", 1000 + 60'000, false},
    };
    for (const Case& c : cases) {
        clock.set(1000);
        ASSERT_TRUE(gate.unlock(c.action, "password", "right").ok()) << c.desc;
        clock.set(c.asked_at);
        Result<access::GateTicket> first = gate.ticket_for(c.action);
        if (c.held) {
            ASSERT_TRUE(first.ok()) << c.desc << ": " << first.error().message;
            EXPECT_EQ(first->action, c.action) << c.desc;
            EXPECT_EQ(first->method, "password") << c.desc;
            EXPECT_EQ(first->mac, "mac-" + c.action) << c.desc;
        } else {
            ASSERT_FALSE(first.ok()) << c.desc;
            EXPECT_EQ(first.error().message, "locked: unlock settings first") << c.desc;
        }
        // Handed out once: the next ask goes to the Davidudu, which refuses.
        Result<access::GateTicket> second = gate.ticket_for(c.action);
        ASSERT_FALSE(second.ok()) << c.desc;
        EXPECT_EQ(second.error().message, "locked: unlock settings first") << c.desc;
        const std::vector<wire::AppToDavidudu> requests = fake().requests();
        EXPECT_EQ(std::get<wire::request::GateUnlock>(requests.back()).method, "session") << c.desc;
    }

    // A ticket for one action serves no other, and a refused unlock holds nothing.
    clock.set(1000);
    ASSERT_TRUE(gate.unlock("uninstall", "password", "right").ok());
    EXPECT_FALSE(gate.ticket_for("break_glass").ok());
    EXPECT_FALSE(gate.unlock("break_glass", "password", "wrong").ok());
    EXPECT_FALSE(gate.ticket_for("break_glass").ok());
    EXPECT_TRUE(gate.ticket_for("uninstall").ok());

    // Locking the gate takes a held ticket back.
    ASSERT_TRUE(gate.unlock("break_glass", "password", "right").ok());
    (void)gate.lock();
    EXPECT_FALSE(gate.ticket_for("break_glass").ok());

    // An unlock for "session" or any other action holds nothing either.
    ASSERT_TRUE(gate.unlock("session", "password", "right").ok());
    Result<access::GateTicket> other = gate.ticket_for("stop");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->method, "session");
}

TEST_F(AdapterTest, UnlockRefusalsKeepTheirWords) {
    DaviduduGate gate(m_client, m_store);
    fake().set_script([](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (const auto* unlock = std::get_if<wire::request::GateUnlock>(&r))
            return unlock->secret == "old"
                       ? wire::error_reply("wrong_ticket", "m")
                       : wire::error_reply("locked_out", "too many wrong attempts: try again after 9");
        return std::nullopt;
    });
    EXPECT_EQ(gate.unlock("stop", "password", "old").error().message, "locked: m");
    EXPECT_EQ(gate.unlock("stop", "password", "x").error().message, "too many wrong attempts: try again after 9");
}

TEST_F(AdapterTest, ConfigureWithoutATicketStillSendsAndMirrorsTheChange) {
    DaviduduGate gate(m_client, m_store);
    fake().set_script([](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::GateUnlock>(r))
            return wire::error_reply("gated", "configure_gate needs the access gate first");
        if (std::holds_alternative<wire::request::GateConfigure>(r))
            return wire::reply::Gate{access::GateState{{"delay"}, {}, {}, {}, false}};
        return std::nullopt;
    });
    json::Value change = must(json::parse(R"({"settings":{"delayed_enabled":true,"delay_mins":30}})"));
    Result<access::GateState> state = gate.configure(change, std::nullopt);
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_EQ(state->methods, std::vector<std::string>{"delay"});
    EXPECT_EQ(kinds(), (std::vector<std::string>{"gate_unlock", "gate_configure"}));
    const std::vector<wire::AppToDavidudu> requests = fake().requests();
    const auto& sent = std::get<wire::request::GateConfigure>(requests.back());
    EXPECT_EQ(sent.config, change);
    EXPECT_FALSE(sent.ticket);
    EXPECT_TRUE(m_store->load().access.delayed_enabled);
}

TEST_F(AdapterTest, VerifyIsTrueOnlyForOk) {
    DaviduduGate gate(m_client, m_store);
    EXPECT_FALSE(gate.verify(ticket("stop"), "stop")); // silent
    fake();
    EXPECT_TRUE(gate.verify(ticket("stop"), "stop"));
    EXPECT_EQ(kinds(), std::vector<std::string>{"raw:gate_verify"});
}

TEST_F(AdapterTest, AdoptLocalHandsAConfiguredGateOverOnce) {
    edit([](config::DuvireConfig& s) {
        s.setup_complete = true;
        s.access.delayed_enabled = true;
    });
    fake().gate_state = access::GateState{};
    fake().set_script([&](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::GateConfigure>(r))
            return wire::reply::Gate{access::GateState{{"delay"}, {}, {}, {}, false}};
        return std::nullopt;
    });
    DaviduduGate gate(m_client, m_store);
    ASSERT_TRUE(must(gate.adopt_local()));
    const std::vector<wire::AppToDavidudu> requests = fake().requests();
    const auto& sent = std::get<wire::request::GateConfigure>(requests.back());
    std::vector<std::string> keys;
    for (const auto& [key, value] : sent.config.as_object())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"password_record", "sentence_record", "sentence_text", "settings"}));
    // A Davidudu that already has a method is left alone.
    fake().gate_state = access::GateState{{"password"}, {}, {}, {}, false};
    EXPECT_FALSE(must(gate.adopt_local()));
}

TEST_F(AdapterTest, ProposeWhileHouseholdGovernedNeverAsks) {
    edit([](config::DuvireConfig& s) { s.seat = config::SeatConfig{"https://c", "seat", "token", "home"}; });
    DaviduduSettings settings(m_client, m_store);
    fake();
    Result<gate::ApprovedSettings> answer =
        settings.propose(config::governed_from_config(m_store->load()), std::nullopt);
    EXPECT_EQ(answer.error().message, "managed: these settings are managed in the Omba portal");
    EXPECT_TRUE(fake().received().empty());
}

TEST_F(AdapterTest, ProposeWhileSilentAppliesTighteningAndRefusesLooseningAfterSetup) {
    DaviduduSettings settings(m_client, m_store);
    config::GovernedSettings looser = config::governed_from_config(m_store->load());
    looser.intention = "something else entirely";
    // Before setup is complete, even a loosening change applies locally.
    Result<gate::ApprovedSettings> before = settings.propose(looser, std::nullopt);
    ASSERT_TRUE(before.ok()) << before.error().message;
    EXPECT_EQ(before->version, 0u);
    EXPECT_EQ(before->hash, looser.hash());
    EXPECT_EQ(m_store->load().intention, "something else entirely");
    edit([](config::DuvireConfig& s) { s.setup_complete = true; });
    looser.intention = "yet another";
    Result<gate::ApprovedSettings> after = settings.propose(looser, std::nullopt);
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message.rfind("locked: Omba's davidudu is not answering (", 0), 0u)
        << after.error().message;
}

TEST_F(AdapterTest, ApprovedProposesTheLocalSettingsWhenTheDavidudHoldsNone) {
    config::GovernedSettings local = config::governed_from_config(m_store->load());
    fake().set_script([&](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::GetSettings>(r))
            return wire::reply::Settings{json::Value(), 0, ""};
        if (const auto* p = std::get_if<wire::request::ProposeSettings>(&r))
            return wire::reply::Settings{p->settings, 1, "approved-hash"};
        return std::nullopt;
    });
    DaviduduSettings settings(m_client, m_store);
    Result<gate::ApprovedSettings> approved = settings.approved();
    ASSERT_TRUE(approved.ok()) << approved.error().message;
    EXPECT_EQ(approved->settings, local);
    EXPECT_EQ(approved->version, 1u);
    EXPECT_EQ(approved->hash, "approved-hash");
    EXPECT_EQ(kinds(), (std::vector<std::string>{"get_settings", "propose_settings"}));
}

TEST_F(AdapterTest, RestoreWritesOnlyWhatDiffers) {
    DaviduduSettings settings(m_client, m_store);
    config::GovernedSettings local = config::governed_from_config(m_store->load());
    EXPECT_FALSE(must(settings.restore(json::to_value(local), "x")));
    config::GovernedSettings approved = local;
    approved.intention = "as the household wants";
    EXPECT_TRUE(must(settings.restore(json::to_value(approved), "y")));
    EXPECT_EQ(m_store->load().intention, "as the household wants");
    EXPECT_EQ(settings.restore(json::Value("nope"), "z").error().message.rfind("the davidudu's settings: ", 0), 0u);
}

TEST_F(AdapterTest, ProposalCarriesTheHouseholdPolicyVersion) {
    config::DuvireConfig s = m_store->load();
    s.seat = config::SeatConfig{"https://c", "seat", "token", "home"};
    s.cloud_policy = config::CloudPolicyMeta{};
    s.cloud_policy->version = 12;
    json::Value proposal = DaviduduSettings::proposal(s);
    EXPECT_EQ(*proposal.find("source"), json::Value("cloud"));
    EXPECT_EQ(*proposal.find("policy_version"), json::Value(12u));
    std::string line = must(wire::encode_value(2, proposal));
    EXPECT_LT(line.find("\"policy_version\""), line.find("\"source\""));
}

/// The Duvire as the attach sees it.
class Host : public AttachHost {
public:
    explicit Host(std::shared_ptr<config::ConfigStore> store) : m_store(std::move(store)) {}
    std::string app_version() override { return "9.9.9"; }
    std::shared_ptr<config::ConfigStore> settings_store() override { return m_store; }
    MonitorSnapshot monitor_status() override {
        MonitorSnapshot s;
        s.running = true;
        s.judge_ready = true;
        return s;
    }
    void set_authorities(std::shared_ptr<gate::GateBackend> gate, std::shared_ptr<gate::SettingsAuthority>) override {
        installed_gate = std::move(gate);
    }
    void rearm() override { ++rearms; }

    std::shared_ptr<gate::GateBackend> installed_gate;
    std::atomic<int> rearms{0};

private:
    std::shared_ptr<config::ConfigStore> m_store;
};

class EndpointScope {
public:
    explicit EndpointScope(const std::string& path) { ::setenv("OMBA_DAVIDUDU_ENDPOINT", path.c_str(), 1); }
    ~EndpointScope() { ::unsetenv("OMBA_DAVIDUDU_ENDPOINT"); }
};

template <class Pred> bool eventually(Pred pred) {
    for (int i = 0; i < 200; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

TEST_F(AdapterTest, AttachWithoutAnInstalledDavidudFails) {
    EndpointScope endpoint(m_path);
    Attachment attachment;
    auto host = std::make_shared<Host>(m_store);
    Result<Attached> attached = attachment.attach(host, AttachOptions{[] { return false; }, milliseconds(300)});
    ASSERT_FALSE(attached.ok());
    EXPECT_EQ(attached.error().message, "no davidudu at " + m_path + " (not installed)");
    EXPECT_FALSE(attachment.attached());
    EXPECT_FALSE(host->installed_gate);
}

TEST_F(AdapterTest, AttachToASilentDavidudThenItStarts) {
    EndpointScope endpoint(m_path);
    edit([](config::DuvireConfig& s) { s.seat = config::SeatConfig{"https://c", "seat", "token", "home"}; });
    auto host = std::make_shared<Host>(m_store);
    Attachment attachment;
    Result<Attached> attached =
        attachment.attach(host, AttachOptions{[] { return true; }, milliseconds(300), milliseconds(200)});
    ASSERT_TRUE(attached.ok()) << attached.error().message;
    EXPECT_FALSE(attached->answered);
    EXPECT_EQ(attached->endpoint, m_path);
    ASSERT_TRUE(host->installed_gate);
    // Silent: the gate is drawn closed from the local settings.
    EXPECT_TRUE(host->installed_gate->state().cloud_governed);

    fake();
    ASSERT_TRUE(eventually([&] {
        std::vector<std::string> k = kinds();
        return std::count(k.begin(), k.end(), "heartbeat") >= 3 && std::count(k.begin(), k.end(), "set_seat") == 1;
    })) << ::testing::PrintToString(fake().received());
    std::vector<std::string> received = fake().received();
    EXPECT_EQ(received.front(), "1 hello");
    // The hand-over ran once: the seat went over with its credential.
    std::vector<wire::AppToDavidudu> requests = fake().requests();
    for (const wire::AppToDavidudu& r : requests) {
        if (const auto* seat = std::get_if<wire::request::SetSeat>(&r)) {
            EXPECT_EQ(seat->seat, (wire::SeatCredential{"https://c", "seat", "token"}));
        }
    }
    // Every heartbeat carries the status of the settings and monitor now.
    for (const wire::AppToDavidudu& r : requests) {
        if (const auto* beat = std::get_if<wire::request::Heartbeat>(&r)) {
            EXPECT_EQ(beat->status.app_version, "9.9.9");
            EXPECT_TRUE(beat->status.watching);
            EXPECT_EQ(beat->status.settings_hash, config::governed_from_config(m_store->load()).hash());
        }
    }
    // A second attach reports the link without a second worker.
    Result<Attached> again = attachment.attach(host);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->client, attached->client);
    EXPECT_TRUE(again->answered);
}

TEST_F(AdapterTest, AHeartbeatAnsweredWithDifferentSettingsRestoresThemAndRearms) {
    EndpointScope endpoint(m_path);
    config::GovernedSettings approved = config::governed_from_config(m_store->load());
    approved.intention = "the approved copy";
    const json::Value approved_value = json::to_value(approved);
    std::atomic<int> beats{0};
    fake().set_script([&](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::Heartbeat>(r) && beats++ == 1)
            return wire::reply::Settings{approved_value, 4, approved.hash()};
        if (const auto* p = std::get_if<wire::request::ProposeSettings>(&r))
            return wire::reply::Settings{p->settings, 3, "h"};
        return std::nullopt;
    });
    auto host = std::make_shared<Host>(m_store);
    Attachment attachment;
    Result<Attached> attached =
        attachment.attach(host, AttachOptions{[] { return true; }, milliseconds(2000), milliseconds(100)});
    ASSERT_TRUE(attached.ok());
    EXPECT_TRUE(attached->answered);
    ASSERT_TRUE(eventually([&] { return host->rearms.load() == 1; }));
    EXPECT_EQ(m_store->load().intention, "the approved copy");
}

TEST_F(AdapterTest, ProtectorForwardsToTheClient) {
    fake();
    DaviduduProtector protector(m_client);
    EXPECT_TRUE(protector.status().kind.empty()); // the fake's status
    EXPECT_TRUE(protector.drain_tamper().empty());
    EXPECT_EQ(protector.apply(protect::ProtectionPolicy{}).items.size(), 0u);
}

} // namespace
} // namespace omba::davidudu_client
