// Settings edits on a Duvire over a temporary folder: every refusal on both
// sides of its limit, the file left as it was by a refusal, the checks of the
// on-device models, the paired and gated cases, and the switch of the
// delivered model against a household policy that lands meanwhile.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "access/password_record.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/runtime/duvire.h"
#include "duvire/runtime/tests/fakes.h"

namespace omba::runtime {
namespace {

constexpr std::string_view kSetupReset = "Completed setup cannot be reset by a settings edit.";
constexpr std::string_view kLiveTextNeeded = "Adaptive mode requires live screen text.";
constexpr std::string_view kPortalFirst = "Choose on-device protection in the Portal first.";
constexpr std::string_view kManaged = "managed: these settings are managed in the Omba portal";
constexpr std::string_view kBuiltInOnly = "On-device checks require a built-in model with online backup off.";
constexpr std::string_view kGuidelineAndScreens =
    "On-device checks need an active guideline and screen checks every five seconds or faster.";
constexpr std::string_view kLiveTextFast =
    "Adaptive mode requires live screen text and a text interval of one second or less.";
constexpr std::string_view kProfileChanged = "Your profile changed. Review the new settings first.";
constexpr std::string_view kLocked = "locked: unlock settings first";

using Seed = void (*)(config::DuvireConfig&);

void unpaired_remote(config::DuvireConfig& c) { c.intention = "Write the thesis"; }

void unpaired_classifier(config::DuvireConfig& c) {
    c.intention = "Write the thesis";
    c.decider.provider = config::DeciderProvider::Local;
    c.decider.model = "zureduzirad-ed-a1";
}

void unpaired_adaptive(config::DuvireConfig& c) {
    unpaired_classifier(c);
    c.decider.model = "mirel-1.5-2b";
}

void paired_remote(config::DuvireConfig& c) {
    c.intention = "Write the thesis";
    c.seat = config::SeatConfig{"https://household.invalid", "seat-1", "device-token-1", "Home"};
}

void paired_delivered(config::DuvireConfig& c) {
    paired_remote(c);
    c.decider.provider = config::DeciderProvider::Local;
    c.decider.model = "mirel-1.5-0.8b";
    c.cloud_policy = config::CloudPolicyMeta{};
    c.cloud_policy->version = 4;
    c.cloud_policy->decider_delivered = true;
}

void paired_not_delivered(config::DuvireConfig& c) {
    paired_delivered(c);
    c.cloud_policy->decider_delivered = false;
}

void setup_done(config::DuvireConfig& c) {
    unpaired_remote(c);
    c.setup_complete = true;
}

/// The on-device checks, scripted: what they were asked, and the failures
/// they answer for a step and model id ("classifier", "text", "load", "rule").
struct ScriptedChecks {
    std::vector<std::string> calls;
    std::map<std::string, std::string> failures;

    Status answer(const std::string& call) {
        calls.push_back(call);
        auto found = failures.find(call);
        return found == failures.end() ? ok() : Error(found->second);
    }
    OnDeviceChecks checks() {
        OnDeviceChecks c;
        c.classifier = [this](const std::filesystem::path&) { return answer("classifier"); };
        c.text_model = [this](const std::filesystem::path&, const std::string& id) { return answer("text " + id); };
        c.load_text_model = [this](const std::filesystem::path&, const std::string& id)
            -> Result<OnDeviceChecks::Held> {
            OMBA_TRY(answer("load " + id));
            return OnDeviceChecks::Held(std::make_shared<int>(1));
        };
        c.validate_rule = [this](const std::filesystem::path&, const std::string& id, std::string_view rule) {
            return answer("rule " + id + " " + std::string(rule));
        };
        return c;
    }
};

// Each case gets its own folder (settings, credentials, gate) under the
// test's temporary folder.
class SettingsUpdate : public ::testing::Test {
protected:
    std::unique_ptr<Duvire> open_with(Seed seed, OnDeviceChecks checks = {}) {
        m_root = m_folder / ("case-" + std::to_string(++m_cases));
        m_credentials = std::make_shared<config::FileCredentialStore>(m_root / "credentials");
        {
            std::filesystem::create_directories(m_root / "duvire");
            config::ConfigStore store(m_root / "duvire" / "duvire.json", m_credentials);
            config::DuvireConfig c = config::DuvireConfig::defaults();
            seed(c);
            must(store.save(c));
        }
        DuvireOptions o;
        o.credentials = m_credentials;
        o.on_device_checks = checks.classifier ? std::move(checks) : scripted.checks();
        auto duvire = std::make_unique<Duvire>(m_root / "duvire", std::move(o));
        scripted.calls.clear();
        return duvire;
    }
    std::string file_text() { return must(io::read_file(m_root / "duvire" / "duvire.json", 1 << 20)); }
    static config::ConfigPatch patch_of(std::string_view text) {
        return must(json::read_text<config::ConfigPatch>(text));
    }
    static std::string outcome(const Result<config::DuvireConfig>& r) { return r.ok() ? "" : r.error().message; }

    io::testing::TestFolder m_folder;
    std::filesystem::path m_root;
    std::shared_ptr<config::CredentialStore> m_credentials;
    int m_cases = 0;
    ScriptedChecks scripted;
};

using Check = bool (*)(const config::DuvireConfig&);

struct Row {
    const char* desc;
    Seed seed;
    const char* patch;
    std::string_view refusal; // empty: stored
    Check stored = nullptr;   // what the stored settings show when stored
};

const char* const kLocalOk =
    R"({"decider":{"provider":"local","model":"zureduzirad-ed-a1","endpoint":"","api_key":""}})";

TEST_F(SettingsUpdate, RefusalsOnBothSidesOfTheirLimits) {
    const Row rows[] = {
        // 1. Setup.
        {"completed setup cannot be reset", setup_done, R"({"setup_complete":false})", kSetupReset},
        {"setup not yet complete may stay incomplete", unpaired_remote, R"({"setup_complete":false})", "",
         [](const config::DuvireConfig& c) { return !c.setup_complete; }},
        {"completed setup may be confirmed again", setup_done, R"({"setup_complete":true})", ""},
        // 2. Live text.
        {"live text stays on for an adaptive-capable decider", unpaired_adaptive, R"({"a11y_text":false})",
         kLiveTextNeeded},
        {"live updates stay on for an adaptive-capable decider", unpaired_adaptive, R"({"a11y_live":false})",
         kLiveTextNeeded},
        {"switching to a remote decider in the same patch does not help", unpaired_adaptive,
         R"({"a11y_text":false,"decider":{"provider":"vintora"}})", kLiveTextNeeded},
        {"a remote decider may turn live text off", unpaired_remote, R"({"a11y_text":false})", "",
         [](const config::DuvireConfig& c) { return !c.a11y_text; }},
        {"an undelivered text model on a paired Duvire is not adaptive-capable", paired_not_delivered,
         R"({"a11y_live":false})", "", [](const config::DuvireConfig& c) { return !c.a11y_live; }},
        // 3. Device packages.
        {"a device package on an unpaired Duvire", unpaired_adaptive, R"({"device_package":"mirel-1.5-4b"})",
         kPortalFirst},
        {"a device package with an intention change", paired_delivered,
         R"({"device_package":"mirel-1.5-4b","intention":"Other"})", kPortalFirst},
        {"a device package that is not a text model", paired_delivered,
         R"({"device_package":"zureduzirad-ed-a1"})", kPortalFirst},
        {"a device package the household did not deliver", paired_not_delivered,
         R"({"device_package":"mirel-1.5-4b"})", kPortalFirst},
        {"a device package compared whole and case-sensitively", paired_delivered,
         R"({"device_package":"Mirel-1.5-4b"})", kPortalFirst},
        {"a delivered device package switches the model", paired_delivered, R"({"device_package":"mirel-1.5-4b"})",
         "", [](const config::DuvireConfig& c) { return c.decider.model == "mirel-1.5-4b"; }},
        // 4. Governed fields.
        {"a paired Duvire refuses a governed field", paired_remote, R"({"strictness":"strict"})", kManaged},
        {"a paired Duvire refuses a cleared language model", paired_remote, R"({"llm":null})", kManaged},
        {"a paired Duvire stores a local field", paired_remote, R"({"a11y_live":false,"battery_saver":true})", "",
         [](const config::DuvireConfig& c) { return !c.a11y_live && c.battery_saver && c.seat.has_value(); }},
        // 5.1 Built-in and offline.
        {"an on-device decider with an endpoint", unpaired_remote,
         R"({"decider":{"provider":"local","model":"zureduzirad-ed-a1","endpoint":"http://127.0.0.1:9"}})",
         kBuiltInOnly},
        {"an on-device decider with a key", unpaired_remote,
         R"({"decider":{"provider":"local","model":"zureduzirad-ed-a1","api_key":"sk-1"}})", kBuiltInOnly},
        {"an on-device decider with screenshots off", unpaired_remote,
         R"({"decider":{"provider":"local","model":"zureduzirad-ed-a1","send_screenshot":false}})", kBuiltInOnly},
        {"an on-device decider with the language-model escalation", unpaired_remote,
         R"({"llm_mode":"unsure","decider":{"provider":"local","model":"zureduzirad-ed-a1"}})", kBuiltInOnly},
        {"an on-device decider with another model", unpaired_remote,
         R"({"decider":{"provider":"local","model":"vintora-1.1-decision"}})", kBuiltInOnly},
        {"the on-device classifier", unpaired_remote, kLocalOk, "",
         [](const config::DuvireConfig& c) { return c.decider.provider == config::DeciderProvider::Local; }},
        // 5.3 Guideline and screen checks.
        {"screen checks every 5 s pass", unpaired_classifier, R"({"cadence":{"screen_check_secs":5}})", ""},
        {"screen checks every 6 s are refused", unpaired_classifier, R"({"cadence":{"screen_check_secs":6}})",
         kGuidelineAndScreens},
        {"no screen checks are refused", unpaired_classifier, R"({"cadence":{"screen_check":false}})",
         kGuidelineAndScreens},
        {"a blank guideline is refused", unpaired_classifier, R"({"intention":"   "})", kGuidelineAndScreens},
        // 5.4 Adaptive.
        {"a text interval of 1000 ms passes", unpaired_adaptive, R"({"cadence":{"text_check_ms":1000}})", ""},
        {"a text interval of 1001 ms is refused", unpaired_adaptive, R"({"cadence":{"text_check_ms":1001}})",
         kLiveTextFast},
        {"switching to adaptive with live text off", unpaired_remote,
         R"({"a11y_live":false,"decider":{"provider":"local","model":"mirel-1.5-2b"}})", kLiveTextFast},
        // Bad input is not the operation's: the command's reader refuses it.
        {"remote decider edits are stored with the key trimmed", unpaired_remote,
         R"({"decider":{"provider":"openrouter","model":"m","api_key":"  sk-2  "}})", "",
         [](const config::DuvireConfig& c) { return c.decider.api_key == "sk-2"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        auto duvire = open_with(row.seed);
        const std::string before = file_text();
        Result<config::DuvireConfig> answer = duvire->update_settings(patch_of(row.patch));
        EXPECT_EQ(outcome(answer), row.refusal) << row.desc;
        if (!row.refusal.empty()) {
            EXPECT_EQ(file_text(), before) << row.desc;
            continue;
        }
        if (answer.ok()) {
            EXPECT_EQ(answer.value(), duvire->config()) << row.desc;
            if (row.stored != nullptr) {
                EXPECT_TRUE(row.stored(duvire->config())) << row.desc;
            }
        }
    }
}

TEST_F(SettingsUpdate, OnDeviceModelsAreCheckedInOrderAndTheirTextsReturned) {
    struct Case {
        const char* desc;
        Seed seed;
        const char* patch;
        std::map<std::string, std::string> failures;
        std::string_view refusal;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"ending setup on the classifier checks it", unpaired_classifier, R"({"setup_complete":true})", {}, "",
         {"classifier"}},
        {"a failing classifier refuses the end of setup with its text", unpaired_classifier,
         R"({"setup_complete":true})", {{"classifier", "the classifier file is damaged"}},
         "the classifier file is damaged", {"classifier"}},
        {"ending setup on a text model loads it, checks the rule, then both models", unpaired_adaptive,
         R"({"setup_complete":true})", {}, "",
         {"load mirel-1.5-2b", "rule mirel-1.5-2b Write the thesis", "classifier", "text mirel-1.5-2b"}},
        {"a load failure is the answer", unpaired_adaptive, R"({"setup_complete":true})",
         {{"load mirel-1.5-2b", "Choose a supported on-device model."}}, "Choose a supported on-device model.",
         {"load mirel-1.5-2b"}},
        {"a guideline too long for the model is the answer", unpaired_adaptive, R"({"setup_complete":true})",
         {{"rule mirel-1.5-2b Write the thesis", "This guideline is too long."}}, "This guideline is too long.",
         {"load mirel-1.5-2b", "rule mirel-1.5-2b Write the thesis"}},
        {"ending setup on a remote decider checks nothing", unpaired_remote, R"({"setup_complete":true})", {}, "",
         {}},
        {"a device package is checked under its own id", paired_delivered, R"({"device_package":"mirel-1.5-4b"})",
         {}, "", {"load mirel-1.5-4b", "rule mirel-1.5-4b Write the thesis", "classifier", "text mirel-1.5-4b"}},
        {"a governed on-device edit checks the new model", unpaired_remote, kLocalOk, {}, "", {"classifier"}},
        {"a new guideline is checked against the text model", unpaired_adaptive, R"({"intention":"Read papers"})",
         {}, "", {"load mirel-1.5-2b", "rule mirel-1.5-2b Read papers", "classifier", "text mirel-1.5-2b"}},
        {"a failing text-model check refuses a governed edit", unpaired_adaptive, R"({"intention":"Read papers"})",
         {{"text mirel-1.5-2b", "the model files changed"}}, "the model files changed",
         {"load mirel-1.5-2b", "rule mirel-1.5-2b Read papers", "classifier", "text mirel-1.5-2b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        auto duvire = open_with(c.seed);
        scripted.failures = c.failures;
        const std::string before = file_text();
        EXPECT_EQ(outcome(duvire->update_settings(patch_of(c.patch))), c.refusal) << c.desc;
        EXPECT_EQ(scripted.calls, c.calls) << c.desc;
        if (!c.refusal.empty()) {
            EXPECT_EQ(file_text(), before) << c.desc;
        }
    }
}

TEST_F(SettingsUpdate, WithoutOnDeviceModelsAnOnDeviceChoiceIsRefused) {
    auto duvire = open_with(unpaired_remote);
    DuvireOptions o;
    o.credentials = m_credentials;
    duvire = std::make_unique<Duvire>(m_root / "duvire", std::move(o));
    EXPECT_EQ(outcome(duvire->update_settings(patch_of(kLocalOk))), "the on-device models are not part of this build");
}

uint64_t engine_id(Duvire& duvire) {
    return duvire.with_engine([](DuvireEngine& e) { return e.id(); }).value_or(0);
}

TEST_F(SettingsUpdate, OnlyABatterySaverSwitchKeepsTheEngine) {
    auto duvire = open_with(unpaired_remote);
    const uint64_t first = engine_id(*duvire);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(duvire->update_settings(patch_of(R"({"battery_saver":true})")).ok());
    EXPECT_EQ(engine_id(*duvire), first);
    EXPECT_TRUE(duvire->config().battery_saver);
    ASSERT_TRUE(duvire->update_settings(patch_of(R"({"battery_saver":false,"a11y_live":true})")).ok());
    EXPECT_NE(engine_id(*duvire), first);
}

TEST_F(SettingsUpdate, ALockedGateRefusesALooseningDeciderAndStoresATighteningOne) {
    auto duvire = open_with([](config::DuvireConfig& c) {
        setup_done(c);
        c.password = must(access::make_record("hunter2"));
        c.decider.send_screenshot = false;
    });
    const std::string before = file_text();
    EXPECT_EQ(outcome(duvire->update_settings(patch_of(R"({"decider":{"provider":"openrouter","model":"m"}})"))),
              kLocked);
    EXPECT_EQ(file_text(), before);

    Result<config::DuvireConfig> tightened =
        duvire->update_settings(patch_of(R"({"decider":{"provider":"vintora","send_screenshot":true}})"));
    ASSERT_TRUE(tightened.ok()) << tightened.error().message;
    EXPECT_TRUE(tightened.value().decider.send_screenshot);
}

TEST_F(SettingsUpdate, AGivenTicketIsPassedToTheAuthority) {
    auto duvire = open_with([](config::DuvireConfig& c) {
        setup_done(c);
        c.password = must(access::make_record("hunter2"));
    });
    access::GateTicket ticket = must(duvire->gate()->unlock("loosen_settings", "password", "hunter2"));
    duvire->gate()->lock();
    Result<config::DuvireConfig> loosened = duvire->update_settings(patch_of(R"({"strictness":"gentle"})"), ticket);
    ASSERT_TRUE(loosened.ok()) << loosened.error().message;
    EXPECT_EQ(loosened.value().strictness, config::Firmness::Gentle);
}

/// An authority that takes every proposal as a local one would, keeping the
/// ticket it was given.
class RecordingAuthority final : public gate::SettingsAuthority {
public:
    explicit RecordingAuthority(std::shared_ptr<config::ConfigStore> store) : m_store(std::move(store)) {}
    Result<gate::ApprovedSettings> approved() override { return gate::ApprovedSettings{}; }
    Result<gate::ApprovedSettings> propose(const config::GovernedSettings& settings,
                                           const std::optional<access::GateTicket>& ticket) override {
        tickets.push_back(ticket ? ticket->action : "none");
        OMBA_TRY(m_store->update([&](config::DuvireConfig& c) {
            config::apply_governed(settings, c);
            if (moved_to)
                c.decider.endpoint = *moved_to;
            return ok();
        }));
        return gate::ApprovedSettings{settings, settings.hash(), 0};
    }
    std::vector<std::string> tickets;
    std::optional<std::string> moved_to; // where another writer points the decider meanwhile

private:
    std::shared_ptr<config::ConfigStore> m_store;
};

TEST_F(SettingsUpdate, TheGatesLoosenTicketGoesWithTheProposalWhenItGivesOne) {
    struct Case {
        const char* desc;
        std::shared_ptr<gate::GateBackend> gate; // none: the local gate, unguarded
        std::optional<access::GateTicket> given;
        std::string reached;
    };
    const Case cases[] = {
        {"an unguarded gate gives its ticket", nullptr, std::nullopt, "loosen_settings"},
        {"a refusing gate leaves the decision to the authority",
         std::make_shared<testing::RefusingGate>("locked: unlock settings first"), std::nullopt, "none"},
        {"a given ticket is passed unchanged", std::make_shared<testing::RefusingGate>("locked: no"),
         access::GateTicket{"session", 1, 2, "password", "bWFj"}, "session"},
    };
    for (const Case& c : cases) {
        auto duvire = open_with(unpaired_remote);
        auto authority = std::make_shared<RecordingAuthority>(duvire->settings_store());
        duvire->set_authorities(c.gate, authority);
        Result<config::DuvireConfig> stored = duvire->update_settings(patch_of(R"({"strictness":"gentle"})"), c.given);
        ASSERT_TRUE(stored.ok()) << c.desc << ": " << stored.error().message;
        EXPECT_EQ(stored.value().strictness, config::Firmness::Gentle) << c.desc;
        EXPECT_EQ(authority->tickets, std::vector<std::string>{c.reached}) << c.desc;
    }
}

TEST_F(SettingsUpdate, ATypedKeyDoesNotFollowADeciderMovedMeanwhile) {
    auto duvire = open_with(unpaired_remote);
    auto authority = std::make_shared<RecordingAuthority>(duvire->settings_store());
    authority->moved_to = "https://elsewhere.invalid/v1";
    duvire->set_authorities(nullptr, authority);
    Result<config::DuvireConfig> stored = duvire->update_settings(
        patch_of(R"({"decider":{"provider":"custom","model":"m","endpoint":"http://127.0.0.1:9","api_key":"sk-typed"}})"));
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(stored.value().decider.endpoint, "https://elsewhere.invalid/v1");
    EXPECT_EQ(stored.value().decider.api_key, "");
}

TEST_F(SettingsUpdate, KeysOutsideTheGovernedPartAreStored) {
    auto duvire = open_with([](config::DuvireConfig& c) {
        unpaired_remote(c);
        c.llm = config::ByokConfig{};
        c.llm->provider = "openai";
        c.llm->model = "gpt";
    });
    Result<config::DuvireConfig> stored = duvire->update_settings(patch_of(
        R"({"decider":{"provider":"openrouter","model":"m","api_key":"sk-decider"},
            "llm":{"provider":"openai","model":"gpt","api_key":"sk-llm","output":"tools","thinking":"high"}})"));
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(stored.value().decider.api_key, "sk-decider");
    ASSERT_TRUE(stored.value().llm);
    EXPECT_EQ(stored.value().llm->api_key, "sk-llm");
    EXPECT_EQ(stored.value().llm->output, config::OutputStyle::Tools);
    EXPECT_EQ(stored.value().llm->thinking, config::Thinking::High);
    // The key is in the credential store, not in the file.
    EXPECT_EQ(file_text().find("sk-"), std::string::npos);
}

TEST_F(SettingsUpdate, APolicyLandingDuringADevicePackageSwitchStopsIt) {
    // The household's next policy arrives while the package is being loaded.
    Duvire* self = nullptr;
    OnDeviceChecks checks = scripted.checks();
    checks.load_text_model = [&self, load = checks.load_text_model](const std::filesystem::path& dir,
                                                                    const std::string& id) {
        if (self != nullptr) {
            EXPECT_TRUE(self->settings_store()
                            ->update([](config::DuvireConfig& c) {
                                c.cloud_policy->version = 5;
                                return ok();
                            })
                            .ok());
        }
        return load(dir, id);
    };
    auto duvire = open_with(paired_delivered, checks);
    self = duvire.get();

    EXPECT_EQ(outcome(duvire->update_settings(patch_of(R"({"device_package":"mirel-1.5-4b","battery_saver":true})"))),
              kProfileChanged);
    const config::DuvireConfig now = duvire->config();
    EXPECT_EQ(now.decider.model, "mirel-1.5-0.8b");
    EXPECT_EQ(now.cloud_policy->version, 5u);
    EXPECT_FALSE(now.battery_saver) << "nothing of the step is saved";

    // Against the policy now in force, the same switch goes through.
    self = nullptr;
    Result<config::DuvireConfig> switched =
        duvire->update_settings(patch_of(R"({"device_package":"mirel-1.5-4b","battery_saver":true})"));
    ASSERT_TRUE(switched.ok()) << switched.error().message;
    EXPECT_EQ(switched.value().decider.model, "mirel-1.5-4b");
    EXPECT_TRUE(switched.value().battery_saver);
}

} // namespace
} // namespace omba::runtime
