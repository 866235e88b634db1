// The commands that need the Duvire, on a process-wide Duvire over a
// temporary folder: settings, seat, password, access, the judging tests
// against loopback providers, model installation, and the protection and
// phone commands whose gate or monitor effects happen on the desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "access/password_record.h"
#include "app/commands/config_commands.h"
#include "app/commands/install_model.h"
#include "app/commands/login_watchdog.h"
#include "app/commands/protection_commands.h"
#include "app/commands/tests/call_helpers.h"
#include "app/commands/tests/duvire_helpers.h"
#include "app/commands/tests/scripted_watchdog.h"
#include "app/shell/event_hub.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "duvire/runtime/duvire.h"
#include "inference/tests/fake_server.h"
#include "sensing/mac_device.h"
#include "wire/testing/fake_davidudu.h"

namespace omba::commands {
namespace {

using testing::describe;
using testing::dispatch;

constexpr std::string_view kToken = "tok-secret-1";

const auto* const s_crypto_first = ::testing::AddGlobalTestEnvironment(new testing::CryptoFirst);

std::shared_ptr<runtime::Duvire> the_duvire() {
    static io::testing::TestFolder* folder = new io::testing::TestFolder(); // lives as long as the process
    // Never destroyed either: threads the commands start (the seat's sync
    // among them) may still hold it while the process exits.
    static auto* const duvire =
        new std::shared_ptr<runtime::Duvire>(runtime::Duvire::initialize(folder->path() / "duvire"));
    return *duvire;
}

config::SeatConfig usable_seat() { return config::SeatConfig{"https://127.0.0.1:1", "seat-1", std::string(kToken), "Home"}; }

/// A tray that counts its refreshes.
class CountingTray final : public shell::TrayHook {
public:
    void refresh(const shell::AppHandle&) override { ++refreshes; }
    std::atomic<int> refreshes{0};
};

class Opened : public ::testing::Test {
protected:
    void SetUp() override {
        duvire = the_duvire();
        duvire->stop_monitor();
        seed([](config::DuvireConfig&) {});
        set_login_watchdog(watchdog);
        app.set_tray(tray);
        events = app.events()->listen();
    }
    void TearDown() override {
        set_login_watchdog(nullptr);
        duvire->stop_monitor();
    }
    /// Fresh settings, a fresh local gate and an engine armed from them.
    void seed(void (*edit)(config::DuvireConfig&)) {
        config::DuvireConfig c = config::DuvireConfig::defaults();
        c.intention = "Write the thesis";
        edit(c);
        ASSERT_TRUE(duvire->settings_store()->save(c).ok());
        std::error_code ignored;
        std::filesystem::remove(duvire->dir() / "gate.json", ignored);
        duvire->set_authorities(nullptr, nullptr);
        ASSERT_TRUE(duvire->rearm().ok());
    }
    static void guarded(config::DuvireConfig& c) {
        c.setup_complete = true;
        c.password = must(access::make_record("hunter2"));
    }
    std::string call(std::string name, std::string_view args = "{}") {
        return describe(dispatch(std::move(name), testing::json_args(args), app).outcome);
    }
    /// The events sent so far, as "name data" lines.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        while (std::optional<shell::Event> e = events->next(std::chrono::milliseconds(0)))
            out.push_back(e->name + " " + e->data);
        return out;
    }
    void start_monitor() {
        ASSERT_TRUE(runtime::Duvire::start_monitor(duvire, sensing::macos::device(), std::make_shared<testing::NoSink>()).ok());
    }

    std::shared_ptr<runtime::Duvire> duvire;
    std::shared_ptr<testing::ScriptedWatchdog> watchdog = std::make_shared<testing::ScriptedWatchdog>();
    shell::AppHandle app = shell::AppHandle::create();
    std::shared_ptr<CountingTray> tray = std::make_shared<CountingTray>();
    std::shared_ptr<shell::EventHub::Listener> events;
};

// --- Settings. ---

TEST_F(Opened, ConfigSetStoresRefreshesTheTrayAndAnswersTheRedactedSettings) {
    seed([](config::DuvireConfig& c) { c.decider.api_key = "sk-stored-key"; });
    const std::string answer = call("duvire_config_set", R"({"patch":{"battery_saver":true}})");
    EXPECT_TRUE(answer.starts_with("ok {")) << answer;
    EXPECT_NE(answer.find(R"("battery_saver":true)"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("sk-stored-key"), std::string::npos) << answer;
    EXPECT_EQ(tray->refreshes.load(), 1) << "refreshed before the reply";
    EXPECT_TRUE(duvire->config().battery_saver);
    EXPECT_EQ(call("duvire_config_get"), answer);
}

TEST_F(Opened, ConfigSetOnAPairedDuvireRefusesGovernedFields) {
    seed([](config::DuvireConfig& c) { c.seat = usable_seat(); });
    EXPECT_EQ(call("duvire_config_set", R"({"patch":{"strictness":"gentle"}})"),
              "error managed: these settings are managed in the Omba portal");
    EXPECT_EQ(tray->refreshes.load(), 0);
    EXPECT_TRUE(call("duvire_config_set", R"({"patch":{"a11y_live":false}})").starts_with("ok "));
    EXPECT_FALSE(duvire->config().a11y_live);
}

// --- Seat. ---

TEST_F(Opened, SeatSetNeedsThePairTicket) {
    seed(guarded);
    const std::string seat = json::write_compact(json::to_value(usable_seat()));
    EXPECT_EQ(call("duvire_seat_set", R"({"seat":)" + seat + "}"), "error locked: unlock settings first");
    EXPECT_FALSE(duvire->config().seat);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Opened, SeatSetSendsTheConfigEventWithoutTheTokenAndKeepsAUsableSeat) {
    const std::string seat = json::write_compact(json::to_value(usable_seat()));
    EXPECT_EQ(call("duvire_seat_set", R"({"seat":)" + seat + "}"), "ok null");
    ASSERT_TRUE(duvire->config().seat);
    const std::vector<std::string> lines = sent();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("duvire://config {")) << lines[0];
    EXPECT_NE(lines[0].find("seat-1"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(kToken), std::string::npos) << lines[0];
    EXPECT_EQ(tray->refreshes.load(), 1);
    // The page asks for the token for its own household calls.
    EXPECT_NE(call("duvire_seat_get").find(kToken), std::string::npos);
    // Only the household unpairs a usable seat.
    EXPECT_EQ(call("duvire_seat_set", R"({"seat":null})"), "error managed: unpair this device from the Omba portal");
    EXPECT_TRUE(duvire->config().seat);
}

TEST_F(Opened, SeatGetWithoutASeatIsNull) { EXPECT_EQ(call("duvire_seat_get"), "ok null"); }

// --- Password. ---

std::string gate_file(runtime::Duvire& duvire) {
    Result<std::string> text = io::read_file(duvire.dir() / "gate.json", 1 << 20);
    return text.ok() ? text.value() : std::string();
}

TEST_F(Opened, PasswordSetWithABlankCurrentTriesNoUnlock) {
    seed(guarded);
    const std::string before = gate_file(*duvire);
    EXPECT_EQ(call("duvire_password_set", R"({"current":"   ","new":"next one"})"),
              "error locked: unlock settings first");
    EXPECT_EQ(gate_file(*duvire), before) << "no wrong try was counted";
    EXPECT_EQ(call("duvire_password_set", R"({"current":"wrong","new":"next one"})").substr(0, 6), "error ");
    EXPECT_NE(gate_file(*duvire), before) << "a wrong current password is a wrong try";
    EXPECT_EQ(call("duvire_password_set", R"({"current":" hunter2 ","new":" next one "})"), "ok null");
    EXPECT_TRUE(access::verify_record(*duvire->config().password, " next one ")) << "the new one is not trimmed";
}

TEST_F(Opened, PasswordVerifyCountsWrongAnswersTowardTheLockout) {
    seed(guarded);
    EXPECT_EQ(call("duvire_password_verify", R"({"password":"hunter2"})"), "ok true");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call("duvire_password_verify", R"({"password":"guess"})"), "ok false") << i;
    // Locked out now: the gate's text, even for the right password.
    const std::string locked = call("duvire_password_verify", R"({"password":"hunter2"})");
    EXPECT_TRUE(locked.starts_with("error Too many wrong tries; try again in")) << locked;
    EXPECT_EQ(call("access_unlock", R"({"method":"password","secret":"hunter2"})"), locked);
}

TEST_F(Opened, PasswordVerifyWithoutARecordIsFalse) {
    EXPECT_EQ(call("duvire_password_verify", R"({"password":""})"), "ok false");
}

// --- Access. ---

TEST_F(Opened, AccessCommandsAnswerTheStatusAfterEachAndRefreshTheTray) {
    seed(guarded);
    const std::string locked = call("access_status");
    ASSERT_TRUE(locked.starts_with("ok {")) << locked;
    EXPECT_NE(locked.find(R"("unlocked":false)"), std::string::npos) << locked;

    EXPECT_EQ(call("access_unlock", R"({"method":"password"})").substr(0, 6), "error ") << "an empty secret";
    EXPECT_EQ(tray->refreshes.load(), 0);
    const std::string open = call("access_unlock", R"({"method":"password","secret":"hunter2"})");
    EXPECT_NE(open.find(R"("unlocked":true)"), std::string::npos) << open;
    EXPECT_EQ(tray->refreshes.load(), 1);
    EXPECT_EQ(call("access_status"), open);

    EXPECT_EQ(call("access_lock"), locked);
    EXPECT_EQ(tray->refreshes.load(), 2);
}

TEST_F(Opened, AccessUnlockTakesTheActionItIsFor) {
    seed(guarded);
    const std::string locked = call("access_status");
    const std::string before = gate_file(*duvire);
    struct Case {
        std::string desc;
        std::string args;
    } refused[] = {
        {"an unknown word", R"({"method":"password","secret":"hunter2","action":"stop"})"},
        {"the case counts", R"({"method":"password","secret":"hunter2","action":"Break_Glass"})"},
        {"an empty word", R"({"method":"password","secret":"hunter2","action":""})"},
    };
    for (const Case& c : refused) {
        const std::string answer = call("access_unlock", c.args);
        EXPECT_TRUE(answer.starts_with("error an unlock is for \"session\", \"break_glass\" or \"uninstall\", not"))
            << c.desc << ": " << answer;
        EXPECT_EQ(call("access_status"), locked) << c.desc;
        EXPECT_EQ(gate_file(*duvire), before) << c.desc << ": no try was counted";
        EXPECT_EQ(tray->refreshes.load(), 0) << c.desc;
    }
    // A wrong password for a one-shot action is a wrong try like any other.
    EXPECT_EQ(call("access_unlock", R"({"method":"password","secret":"guess","action":"break_glass"})").substr(0, 6),
              "error ");
    EXPECT_NE(gate_file(*duvire), before);

    // The local gate's window serves every action, so an unlock for a
    // one-shot action simply opens it, as "session" would.
    const Case opens[] = {
        {"break_glass", R"({"method":"password","secret":"hunter2","action":"break_glass"})"},
        {"uninstall", R"({"method":"password","secret":"hunter2","action":"uninstall"})"},
        {"session named", R"({"method":"password","secret":"hunter2","action":"session"})"},
    };
    for (const Case& c : opens) {
        EXPECT_EQ(call("access_lock"), locked) << c.desc;
        const std::string open = call("access_unlock", c.args);
        EXPECT_NE(open.find(R"("unlocked":true)"), std::string::npos) << c.desc << ": " << open;
        EXPECT_EQ(call("lockdown_off", R"({"password":"admin"})"),
                  "error Lockdown needs Omba's davidudu, which the Omba installer sets up.")
            << c.desc << ": past the gate";
        EXPECT_EQ(call("watchdog_uninstall"), "ok null") << c.desc;
    }
}

TEST_F(Opened, AccessSettingsOnAManagedDuvireAreRefused) {
    seed([](config::DuvireConfig& c) { c.seat = usable_seat(); });
    const config::DuvireConfig before = duvire->config();
    const std::string answer = call("access_settings_set", R"({"settings":{"delayed_enabled":true}})");
    EXPECT_TRUE(answer.starts_with("error managed:")) << answer;
    EXPECT_EQ(duvire->config(), before);
}

// --- Protection commands on the local gate. ---

TEST_F(Opened, ALockedGateAnswersBeforeTheDaviduduIsAskedFor) {
    seed(guarded);
    EXPECT_EQ(call("lockdown_off", R"({"password":"admin"})"), "error locked: unlock settings first");
    EXPECT_EQ(call("watchdog_uninstall"), "error locked: unlock settings first");
    EXPECT_EQ(call("duvire_uninstall"), "error locked: unlock settings first");
    EXPECT_EQ(watchdog->uninstalls.load(), 0);
    seed([](config::DuvireConfig&) {});
    EXPECT_EQ(call("lockdown_off", R"({"password":"admin"})"),
              "error Lockdown needs Omba's davidudu, which the Omba installer sets up.");
}

TEST_F(Opened, UninstallWithoutADaviduduStopsMonitoringAndTheWatchdog) {
    start_monitor();
    ASSERT_TRUE(duvire->monitor_running());
    EXPECT_EQ(call("duvire_uninstall"),
              R"(ok {"davidudu":false,"next":"Omba stopped. Move Omba Duvire to the Trash (or uninstall it) to finish.","removed":true})");
    EXPECT_FALSE(duvire->monitor_running());
    EXPECT_EQ(watchdog->uninstalls.load(), 1);
    EXPECT_EQ(call("watchdog_uninstall"), "ok null");
    EXPECT_EQ(watchdog->uninstalls.load(), 2);
}

// --- Phone commands with desktop effects. ---

TEST_F(Opened, GivingControlBackStopsMonitoringOnlyWithATicket) {
    seed(guarded);
    start_monitor();
    EXPECT_EQ(call("android_give_control_back", R"({"ticket":"t"})"), "error locked: unlock settings first");
    EXPECT_EQ(call("ios_capture_stop"), "error locked: unlock settings first");
    EXPECT_TRUE(duvire->monitor_running());
    seed([](config::DuvireConfig&) {});
    EXPECT_EQ(call("ios_capture_stop"), "error not_implemented: the iOS device layer runs only on iOS");
    EXPECT_TRUE(duvire->monitor_running()) << "the iOS stop stops nothing here";
    EXPECT_EQ(call("android_give_control_back"), "error not_implemented: omba-sensing native plugin is Android-only");
    EXPECT_FALSE(duvire->monitor_running());
}

TEST_F(Opened, SharingAppsNeedsAHousehold) {
    const std::string android = "error not_implemented: omba-sensing native plugin is Android-only";
    EXPECT_EQ(call("android_apps", R"({"share":true})"), "error Connect to a household first");
    EXPECT_EQ(call("android_apps", R"({"share":false})"), android);
    EXPECT_EQ(call("android_apps"), android);
    seed([](config::DuvireConfig& c) { c.seat = usable_seat(); });
    EXPECT_EQ(call("android_apps", R"({"share":true})"), android);
}

// --- Judging tests against loopback providers. ---

TEST_F(Opened, ByokTestSendsTheStoredKeyOnlyToWhereItWasMeantToGo) {
    inference::testing::FakeServer stored_place;
    inference::testing::FakeServer elsewhere;
    const std::string base = stored_place.base() + "/v1";
    seed([](config::DuvireConfig& c) {
        c.llm = config::ByokConfig{};
        c.llm->provider = "custom";
        c.llm->model = "m";
        c.llm->api_key = "sk-stored";
    });
    ASSERT_TRUE(duvire->settings_store()
                    ->update([&](config::DuvireConfig& c) {
                        c.llm->endpoint = base;
                        return ok();
                    })
                    .ok());
    struct Row {
        const char* desc;
        std::string config;
        inference::testing::FakeServer* server;
        std::string key_seen;
    };
    const Row rows[] = {
        {"a blank key at the stored place takes the stored key",
         R"({"provider":"custom","model":"m","api_key":" ","endpoint":")" + base + R"("})", &stored_place,
         "Bearer sk-stored"},
        {"a blank key elsewhere goes as it is",
         R"({"provider":"custom","model":"m","api_key":"","endpoint":")" + elsewhere.base() + R"(/v1"})", &elsewhere,
         ""},
        {"a typed key goes where it was typed for",
         R"({"provider":"custom","model":"m","api_key":"sk-typed","endpoint":")" + elsewhere.base() + R"(/v1"})",
         &elsewhere, "Bearer sk-typed"},
    };
    for (const Row& row : rows) {
        row.server->script({inference::testing::Answer(500, "{}")});
        const std::string answer = call("byok_test", R"({"config":)" + row.config + "}");
        EXPECT_TRUE(answer.starts_with(R"(ok {"error":)")) << row.desc << ": " << answer;
        EXPECT_EQ(answer.find("sk-"), std::string::npos) << row.desc << ": " << answer;
        std::vector<inference::testing::SeenRequest> seen = row.server->requests();
        ASSERT_FALSE(seen.empty()) << row.desc;
        EXPECT_EQ(seen.back().header("authorization").value_or(""), row.key_seen) << row.desc;
    }
    EXPECT_EQ(stored_place.requests().size(), 1u) << "nothing else reached the stored place";
}

TEST_F(Opened, ThePromptPreviewShowsTheJudgesInForce) {
    std::string preview = call("judge_prompt_preview");
    ASSERT_TRUE(preview.starts_with(R"(ok "=== DECISION MODEL REQUEST (every check) ===\n{)")) << preview;
    EXPECT_NE(preview.find("Write the thesis"), std::string::npos);
    EXPECT_EQ(preview.find("=== LLM"), std::string::npos) << "no language model";

    seed([](config::DuvireConfig& c) {
        c.llm_mode = config::LlmMode::Unsure;
        c.decider.api_key = "sk-decider";
        c.llm = config::ByokConfig{};
        c.llm->provider = "openai";
        c.llm->model = "gpt-x";
        c.llm->api_key = "sk-llm";
    });
    preview = call("judge_prompt_preview");
    EXPECT_NE(preview.find("=== LLM (openai \u00b7 gpt-x) \u2014 asked when the decision model is unsure ==="),
              std::string::npos)
        << preview;
    EXPECT_EQ(preview.find("sk-"), std::string::npos);
}

// --- Model installation. ---

/// An installer whose steps the test scripts; the text install waits for a
/// release when asked to.
struct ScriptedInstaller {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;    // the text install waits while set
    bool started = false; // a text install is under way
    bool throw_once = false;
    std::vector<std::string> steps;

    ModelInstaller installer() {
        ModelInstaller m;
        m.classifier_check = [this](const std::filesystem::path&) { return note("classifier check"); };
        m.classifier_install = [this](const std::filesystem::path&) { return note("classifier install"); };
        m.text_supported = [](std::string_view id) { return id.starts_with("mirel-"); };
        m.text_install = [this](const std::filesystem::path&, std::string_view id,
                                mirel::assets::ProgressSink& sink) -> Status {
            {
                std::unique_lock lock(mutex);
                started = true;
                changed.notify_all();
                // A generous bound, so that a second install let through by
                // mistake ends the test instead of hanging it.
                changed.wait_for(lock, std::chrono::seconds(60), [&] { return !hold; });
                if (throw_once) {
                    throw_once = false;
                    throw std::runtime_error("disk vanished");
                }
            }
            sink.report(5, 10);
            sink.report(10, 10);
            return note("text install " + std::string(id));
        };
        m.text_check = [this](const std::filesystem::path&, const std::string& id) { return note("text check " + id); };
        return m;
    }
    Status note(std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
        return ok();
    }
};

TEST_F(Opened, InstallRefusesWhatTheSettingsCannotTake) {
    ScriptedInstaller scripted;
    const ModelInstaller installer = scripted.installer();
    auto refusal = [&](std::optional<std::string> model) {
        Status done = install_local_model(installer, app, std::move(model));
        return done.ok() ? std::string("ok") : done.error().message;
    };
    EXPECT_EQ(refusal("gpt-7"), "Choose a supported model.");
    seed([](config::DuvireConfig& c) { c.seat = usable_seat(); });
    EXPECT_EQ(refusal("mirel-1.5-2b"), "Choose on-device protection in your Portal profile first.");
    EXPECT_EQ(refusal(std::nullopt), "Choose on-device protection in your Portal profile first.");
    EXPECT_TRUE(scripted.steps.empty());
}

TEST_F(Opened, OneInstallAtATimeAndAnExceptionLeavesTheNextFree) {
    ScriptedInstaller scripted;
    set_install_body([&scripted](const shell::AppHandle& a, std::optional<std::string> model) {
        return install_local_model(scripted.installer(), a, std::move(model));
    });
    seed([](config::DuvireConfig& c) {
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "mirel-1.5-2b";
    });
    // A second call while one runs is refused at once.
    scripted.hold = true;
    std::future<std::string> first = std::async(std::launch::async, [&] {
        return call("install_local_model", R"({"model":"mirel-1.5-2b"})");
    });
    {
        std::unique_lock lock(scripted.mutex);
        scripted.changed.wait(lock, [&] { return scripted.started; });
    }
    EXPECT_EQ(call("install_local_model", R"({"model":"mirel-1.5-2b"})"), "error A model download is already running.");
    // The running one ends by an exception.
    {
        std::lock_guard lock(scripted.mutex);
        scripted.throw_once = true;
        scripted.hold = false;
    }
    scripted.changed.notify_all();
    EXPECT_EQ(first.get(), "error Could not finish model setup.");

    // The next one installs, reports its progress and re-arms.
    sent();
    const uint64_t engine_before = duvire->with_engine([](runtime::DuvireEngine& e) { return e.id(); }).value_or(0);
    EXPECT_EQ(call("install_local_model", R"({"model":"mirel-1.5-2b"})"), "ok null");
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"(local-model://progress {"done":5,"model":"mirel-1.5-2b","total":10})",
                          R"(local-model://progress {"done":10,"model":"mirel-1.5-2b","total":10})",
                      }));
    const uint64_t engine_after = duvire->with_engine([](runtime::DuvireEngine& e) { return e.id(); }).value_or(0);
    EXPECT_NE(engine_after, engine_before) << "the installed model is the one in force";
    EXPECT_EQ(scripted.steps.back(), "text check mirel-1.5-2b");
}

TEST_F(Opened, InstallingAModelNotInForceKeepsTheEngine) {
    ScriptedInstaller scripted;
    const uint64_t engine_before = duvire->with_engine([](runtime::DuvireEngine& e) { return e.id(); }).value_or(0);
    ASSERT_NE(engine_before, 0u);
    ASSERT_TRUE(install_local_model(scripted.installer(), app, std::nullopt).ok());
    EXPECT_EQ(scripted.steps, std::vector<std::string>{"classifier install"});
    EXPECT_EQ(duvire->with_engine([](runtime::DuvireEngine& e) { return e.id(); }).value_or(0), engine_before);
}


// --- Lockdown and uninstall through a scripted Davidudu on a socket. ---

class WithADavidudu : public Opened {
protected:
    void SetUp() override {
        Opened::SetUp();
        fake = std::make_unique<wire::testing::FakeDavidudu>(socket_folder.path() / "d.sock");
        client = std::make_shared<wire::DaviduduClient>((socket_folder.path() / "d.sock").string(), "test",
                                                        wire::PeerPolicy{true});
        peers = ProtectionPeers{client, watchdog};
    }
    void TearDown() override {
        client.reset();
        fake->stop();
        Opened::TearDown();
    }
    static wire::DaviduduToApp report_of(std::vector<protect::AppliedItem> items) {
        protect::ProtectionReport report;
        report.items = std::move(items);
        return wire::reply::Report{std::move(report)};
    }
    /// The lockdown requests the Davidudu received: step, password and ticket action.
    std::vector<std::string> lockdown_requests() {
        std::vector<std::string> out;
        for (const wire::AppToDavidudu& r : fake->requests())
            if (const auto* l = std::get_if<wire::request::Lockdown>(&r))
                out.push_back(l->step + " " + l->admin_password.value + " " + (l->ticket ? l->ticket->action : "-"));
        return out;
    }
    static std::string outcome(const Result<json::Value>& r) {
        return r.ok() ? "ok " + json::write_compact(r.value()) : "error " + r.error().message;
    }

    io::testing::TestFolder socket_folder;
    std::unique_ptr<wire::testing::FakeDavidudu> fake;
    std::shared_ptr<wire::DaviduduClient> client;
    ProtectionPeers peers;
};

TEST_F(WithADavidudu, LockdownStatusReadsTheReport) {
    using protect::Applied;
    struct Row {
        const char* desc;
        std::vector<protect::AppliedItem> items;
        std::string status;
    };
    const Row rows[] = {
        {"on and ready", {{"lockdown.admin_transfer", Applied::On, ""}, {"lockdown.ready", Applied::On, "x"}},
         R"({"available":true,"needs_password":true,"on":true,"ready":true,"reason":null})"},
        {"not ready, with the reason",
         {{"lockdown.admin_transfer", Applied::Off, ""}, {"lockdown.ready", Applied::NeedsSetup, "No second admin."}},
         R"({"available":true,"needs_password":true,"on":false,"ready":false,"reason":"No second admin."})"},
        {"no ready item", {{"lockdown.admin_transfer", Applied::On, ""}},
         R"({"available":true,"needs_password":true,"on":true,"ready":false,"reason":null})"},
        {"the first item of an id counts",
         {{"lockdown.ready", Applied::Failed, "first"}, {"lockdown.ready", Applied::On, ""}},
         R"({"available":true,"needs_password":true,"on":false,"ready":false,"reason":"first"})"},
    };
    for (const Row& row : rows) {
        fake->set_script([&](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
            if (!std::holds_alternative<wire::request::Lockdown>(r))
                return std::nullopt;
            return report_of(row.items);
        });
        EXPECT_EQ(outcome(lockdown_status(peers)), "ok " + row.status) << row.desc;
    }
    EXPECT_EQ(lockdown_requests().front(), "status  -");
}

TEST_F(WithADavidudu, ApplyAndBreakGlassSendThePasswordAndTheTicket) {
    fake->set_script([](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (const auto* l = std::get_if<wire::request::Lockdown>(&r); l && l->step == "apply")
            return report_of({{"lockdown.admin_transfer", protect::Applied::On, ""}});
        if (std::holds_alternative<wire::request::Lockdown>(r))
            return report_of({{"lockdown.b", protect::Applied::Failed, "The password did not match."},
                              {"lockdown.rolled_back", protect::Applied::On, ""}});
        return std::nullopt;
    });
    EXPECT_EQ(outcome(lockdown_apply(peers, "admin pw")), R"(ok {"ok":true,"steps":["lockdown.admin_transfer"]})");
    EXPECT_EQ(outcome(lockdown_off(peers, "admin pw")),
              "error The password did not match. Nothing was changed: every step was undone.");
    EXPECT_EQ(lockdown_requests(),
              (std::vector<std::string>{"apply admin pw -", "break_glass admin pw break_glass"}));
}

TEST_F(WithADavidudu, ALockedGateAnswersBeforeTheDaviduduIsAsked) {
    seed(guarded);
    EXPECT_EQ(outcome(lockdown_off(peers, "admin pw")), "error locked: unlock settings first");
    EXPECT_EQ(outcome(duvire_uninstall(peers)), "error locked: unlock settings first");
    EXPECT_TRUE(lockdown_requests().empty());
}

TEST_F(WithADavidudu, ARefusedUninstallLeavesMonitoringRunning) {
    fake->set_script([](const wire::AppToDavidudu& r) -> std::optional<wire::DaviduduToApp> {
        if (std::holds_alternative<wire::request::Uninstall>(r))
            return wire::error_reply("lockdown_on", "Lockdown is on: turn it off (break glass) before removing Omba");
        return std::nullopt;
    });
    start_monitor();
    EXPECT_EQ(outcome(duvire_uninstall(peers)),
              "error Lockdown is on: turn it off (break glass) before removing Omba (lockdown_on)");
    EXPECT_TRUE(duvire->monitor_running());
    EXPECT_EQ(watchdog->uninstalls.load(), 0);

    fake->set_script([](const wire::AppToDavidudu&) -> std::optional<wire::DaviduduToApp> { return std::nullopt; });
    EXPECT_EQ(outcome(duvire_uninstall(peers)),
              R"(ok {"davidudu":true,"next":"Omba's protections are off; the davidudu is removing Omba from this Mac.","removed":true})");
    EXPECT_FALSE(duvire->monitor_running());
    EXPECT_EQ(watchdog->uninstalls.load(), 0) << "the Davidudu removes the system";
}

TEST_F(WithADavidudu, ASilentDaviduduIsTheClientsText) {
    fake->stop();
    const std::string answer = outcome(lockdown_apply(peers, "pw"));
    EXPECT_TRUE(answer.starts_with("error the davidudu is not answering: ")) << answer;
}

} // namespace
} // namespace omba::commands
