// The whole command table in a process where the Duvire never opens: which
// names are answered, which commands answer without the Duvire, the app
// handle never read from the arguments, the phone layers' refusals, the
// watchdog and Lockdown without a Davidudu, and the step-in tests on the
// simulated overlay.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/commands/config_commands.h"
#include "app/commands/login_watchdog.h"
#include "app/commands/mobile_commands.h"
#include "app/commands/protection_commands.h"
#include "app/commands/tests/call_helpers.h"
#include "app/commands/tests/scripted_watchdog.h"
#include "engine/pact.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"
#include "native/tests/overlay_fixture.h"

namespace omba::commands {
namespace {

using testing::describe;
using testing::Answer;
using testing::dispatch;

constexpr std::string_view kNotOpen = "the Duvire is not open yet";

// A pact as the engine writes it.
std::string a_pact() {
    engine::PlainPact plain;
    plain.mode = engine::Mode::SelfMode;
    plain.intention = "Write the thesis";
    return json::to_text(must(engine::pact::compile_pact(plain).into_result()));
}

// Every command of the page, with arguments that decode, so that what
// answers is the command itself.
const std::map<std::string, std::string>& every_command() {
    static const std::map<std::string, std::string> names = {
        // Engine.
        {"engine_compile_pact", R"({"plain":{}})"}, {"engine_render_pact", R"({"pact":{}})"},
        {"engine_describe_pact", R"({"pact":{}})"}, {"engine_create", R"({"pact":)" + a_pact() + "}"},
        {"engine_process_signal", R"({"signal":{}})"}, {"engine_flush", "{}"},
        {"engine_override_rung", R"({"rung":1})"}, {"engine_export_ledger", "{}"},
        {"engine_verify_ledger", "{}"}, {"engine_state", "{}"},
        // Step-in tests, watchdog, uninstall, Lockdown.
        {"enforcement_test", R"({"rung":0})"}, {"enforcement_release", "{}"}, {"watchdog_install", "{}"},
        {"duvire_uninstall", "{}"}, {"lockdown_status", "{}"}, {"lockdown_apply", R"({"password":"pw"})"},
        {"lockdown_off", R"({"password":"pw"})"}, {"watchdog_uninstall", "{}"}, {"watchdog_status", "{}"},
        // Platform and phones.
        {"app_platform", "{}"}, {"ios_capture_stop", "{}"}, {"ios_capture_start", "{}"},
        {"ios_request_permission", R"({"id":"camera"})"}, {"ios_permissions", "{}"}, {"ios_status", "{}"},
        {"android_give_control_back", "{}"}, {"android_tamper_peek", "{}"},
        {"android_apply_protection", R"({"policy":{}})"}, {"android_protection_status", "{}"},
        {"android_provisioning_extras", "{}"}, {"android_provisioning", "{}"},
        {"android_request_permission", R"({"id":"usage"})"}, {"android_permissions", "{}"},
        {"android_apps", "{}"}, {"android_status", "{}"}, {"android_release", "{}"},
        {"android_enforce", R"({"rung":1})"}, {"android_capabilities", "{}"}, {"android_sensing_stop", "{}"},
        {"android_sensing_start", "{}"},
        // Sensing, monitor and the judge trace.
        {"sensing_request_permissions", "{}"}, {"sensing_permissions", "{}"}, {"monitor_current_frame", "{}"},
        {"monitor_preview_set", R"({"enabled":false})"}, {"monitor_resume", "{}"}, {"monitor_pause", "{}"},
        {"judge_log_clear", "{}"}, {"judge_log", "{}"}, {"ai_stats_reset", "{}"}, {"monitor_status", "{}"},
        {"monitor_stop", "{}"}, {"monitor_start", "{}"},
        // Sites and household.
        {"sites_check", R"({"url":"https://example.com"})"}, {"sites_status", "{}"}, {"cloud_status", "{}"},
        {"cloud_sync_now", "{}"},
        // Access.
        {"access_sentence_set", R"({"sentence":"a b c"})"}, {"access_settings_set", R"({"settings":{}})"},
        {"access_cancel_delay", "{}"}, {"access_request_delay", "{}"}, {"access_lock", "{}"},
        {"access_unlock", R"({"method":"password"})"}, {"access_status", "{}"},
        // Settings, seat, password, judging tests and models.
        {"judge_prompt_preview", "{}"}, {"byok_test", R"({"config":{"provider":"openai","model":"m"}})"},
        {"decide_test", "{}"}, {"duvire_seat_get", "{}"}, {"duvire_seat_set", "{}"},
        {"duvire_password_verify", R"({"password":"pw"})"}, {"duvire_password_set", R"({"new":"pw"})"},
        {"duvire_config_set", R"({"patch":{}})"}, {"mirel_available", "{}"}, {"install_local_model", "{}"},
        {"duvire_config_get", "{}"},
    };
    return names;
}

// The commands that answer without the Duvire.
const std::set<std::string>& without_duvire() {
    static const std::set<std::string> names = {
        "mirel_available", "app_platform", "sensing_request_permissions", "sensing_permissions",
        "engine_compile_pact", "engine_render_pact", "engine_describe_pact", "ios_status", "ios_permissions",
        "ios_capture_start", "ios_request_permission", "judge_log", "judge_log_clear", "ai_stats_reset",
        "lockdown_status", "lockdown_apply", "watchdog_status", "watchdog_install", "enforcement_test",
        "enforcement_release", "android_tamper_peek", "android_apply_protection", "android_protection_status",
        "android_provisioning_extras", "android_provisioning", "android_request_permission",
        "android_permissions", "android_status", "android_release", "android_enforce", "android_capabilities",
        "android_sensing_stop", "android_sensing_start",
    };
    return names;
}

// The commands that receive the application handle.
const std::set<std::string>& with_app_handle() {
    static const std::set<std::string> names = {
        "enforcement_test", "enforcement_release", "android_give_control_back", "android_tamper_peek",
        "android_apply_protection", "android_protection_status", "android_provisioning_extras",
        "android_provisioning", "android_request_permission", "android_permissions", "android_apps",
        "android_status", "android_release", "android_enforce", "android_capabilities", "android_sensing_stop",
        "android_sensing_start", "monitor_resume", "monitor_pause", "monitor_stop", "monitor_start",
        "cloud_sync_now", "access_lock", "access_unlock", "duvire_seat_set", "duvire_config_set",
        "install_local_model",
    };
    return names;
}

class Unopened : public ::testing::Test {
protected:
    void SetUp() override {
        native::sim::reset();
        native::testing::bring_down();
        set_login_watchdog(watchdog);
        use_model_installer(); // as the start-up does
    }
    void TearDown() override {
        native::testing::bring_down();
        set_login_watchdog(nullptr);
    }
    std::shared_ptr<testing::ScriptedWatchdog> watchdog = std::make_shared<testing::ScriptedWatchdog>();
};

TEST_F(Unopened, TheTableHoldsEveryNameOnceAndNoOther) {
    ASSERT_EQ(every_command().size(), 74u);
    ASSERT_EQ(with_app_handle().size(), 27u);
    std::set<std::string> answered;
    for (const Command& command : all_commands())
        EXPECT_TRUE(answered.insert(std::string(command.name)).second) << command.name << " twice";
    std::set<std::string> expected;
    for (const auto& [name, args] : every_command())
        expected.insert(name);
    EXPECT_EQ(answered, expected);
    for (const auto& [name, args] : every_command())
        EXPECT_TRUE(dispatch(name, args).taken) << name;
}

TEST_F(Unopened, ExactlyTheMarkedCommandsAnswerWithoutTheDuvire) {
    for (const auto& [name, args] : every_command()) {
        const std::string answer = describe(dispatch(name, args).outcome);
        if (without_duvire().contains(name)) {
            EXPECT_NE(answer, "error " + std::string(kNotOpen)) << name;
        } else {
            EXPECT_EQ(answer, "error " + std::string(kNotOpen)) << name;
        }
    }
}

TEST_F(Unopened, AnAppKeyIsNeverReadAsTheHandle) {
    for (const std::string& name : with_app_handle()) {
        std::string args = every_command().at(name);
        const std::string with_app = args == "{}" ? R"({"app":{"x":1}})" : R"({"app":"not a handle",)" + args.substr(1);
        EXPECT_EQ(describe(dispatch(name, with_app).outcome), describe(dispatch(name, args).outcome)) << name;
    }
}

TEST_F(Unopened, RecordArgumentsFollowTheNullRules) {
    struct Row {
        const char* desc;
        const char* name;
        const char* args;
        std::string answer;
    };
    const Row rows[] = {
        {"decide_test takes a null config as none", "decide_test", R"({"config":null})", "error the Duvire is not open yet"},
        {"duvire_seat_set takes a missing seat as none", "duvire_seat_set", "{}", "error the Duvire is not open yet"},
        {"byok_test needs its config", "byok_test", "{}",
         "error invalid args `config` for command `byok_test`: command byok_test missing required key config"},
        {"byok_test refuses a null config", "byok_test", R"({"config":null})", ""},
        {"duvire_config_set needs its patch", "duvire_config_set", "{}",
         "error invalid args `patch` for command `duvire_config_set`: command duvire_config_set missing required "
         "key patch"},
        {"android_apply_protection needs its policy", "android_apply_protection", "{}",
         "error invalid args `policy` for command `android_apply_protection`: command android_apply_protection "
         "missing required key policy"},
        {"duvire_password_set decodes current before new", "duvire_password_set", R"({"current":5})", ""},
    };
    for (const Row& row : rows) {
        const std::string answer = describe(dispatch(row.name, row.args).outcome);
        if (row.answer.empty()) {
            EXPECT_TRUE(answer.starts_with(std::string("error invalid args `") +
                                           (std::string_view(row.name) == "byok_test" ? "config" : "current")))
                << row.desc << ": " << answer;
        } else {
            EXPECT_EQ(answer, row.answer) << row.desc;
        }
    }
}

TEST_F(Unopened, ThePhoneLayersRefuseOnTheDesktop) {
    const std::string android = "error " + std::string(kAndroidOnly);
    const std::string ios = "error " + std::string(kIosOnly);
    struct Row {
        const char* name;
        const char* args;
        std::string answer;
    };
    const Row rows[] = {
        {"android_status", "{}", android},
        {"android_enforce", R"({"rung":0})", android},
        {"android_enforce", R"({"rung":255,"reason":"  "})", android},
        {"android_provisioning", R"({"options":["https://apk.example/app.apk",null,"home","pw",null,{"k":1}]})",
         android},
        {"android_apply_protection", R"({"policy":{}})", android},
        {"android_request_permission", R"({"id":"usage"})", android},
        {"ios_request_permission", R"({"id":"camera"})", ios},
        {"ios_status", R"({"anything":1})", ios},
        {"android_enforce", R"({"rung":256})",
         "error invalid args `rung` for command `android_enforce`: invalid value: integer `256`, expected u8"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(dispatch(row.name, row.args).outcome), row.answer) << row.name << " " << row.args;
}

TEST(AndroidEnforce, TheRequestThatWouldBeSent) {
    struct Row {
        const char* desc;
        uint8_t rung;
        std::optional<std::string> reason;
        std::string request;
    };
    const Row rows[] = {
        {"rung 0 releases", 0, "ignored", R"(enforcer.release {})"},
        {"rung 1 nudges with the reason", 1, "Back to work",
         R"(enforcer.apply {"intervention":{"kind":"nudge","text":"Back to work"}})"},
        {"a blank reason takes the default", 1, "   ",
         R"(enforcer.apply {"intervention":{"kind":"nudge","text":"Take a breath. Is this what you came here for?"}})"},
        {"rung 2 covers", 2, std::nullopt,
         R"(enforcer.apply {"intervention":{"kind":"cover","text":"Take a breath. Is this what you came here for?"}})"},
        {"rung 3 covers too: no lock here", 3, "Stop",
         R"(enforcer.apply {"intervention":{"kind":"cover","text":"Stop"}})"},
    };
    for (const Row& row : rows) {
        const DeviceRequest request = android_enforce_request(row.rung, row.reason);
        EXPECT_EQ(request.method + " " + json::write_compact(request.args), row.request) << row.desc;
    }
}

TEST(Provisioning, ObjectOrArrayOfExactlySixAndThePasswordNeverShown) {
    struct Row {
        const char* desc;
        const char* text;
        std::string args; // the device layer's arguments, or the reader's refusal
    };
    const Row rows[] = {
        {"an object with some keys", R"({"wifi_ssid":"home","wifi_password":"s3cret","other":1})",
         R"({"wifi_password":"s3cret","wifi_ssid":"home"})"},
        {"an empty object", "{}", "{}"},
        {"six values in order", R"(["u","c","home","s3cret","WPA",{"a":1}])",
         R"({"admin_extras":{"a":1},"apk_url":"u","checksum":"c","wifi_password":"s3cret","wifi_security":"WPA","wifi_ssid":"home"})"},
        {"six nulls", "[null,null,null,null,null,null]", "{}"},
        {"five values", R"(["u","c","home","s3cret","WPA"])", "refused"},
        {"seven values", R"(["u","c","home","s3cret","WPA",{},"x"])", "refused"},
        {"a key twice", R"({"wifi_ssid":"a","wifi_ssid":"b"})", "refused"},
    };
    for (const Row& row : rows) {
        Result<ProvisioningOptions> read = json::read_text<ProvisioningOptions>(row.text);
        if (row.args == "refused") {
            EXPECT_FALSE(read.ok()) << row.desc;
            if (!read.ok()) {
                EXPECT_EQ(read.error().message.find("s3cret"), std::string::npos) << row.desc;
            }
            continue;
        }
        ASSERT_TRUE(read.ok()) << row.desc << ": " << read.error().message;
        EXPECT_EQ(json::write_compact(provisioning_args(read.value())), row.args) << row.desc;
        EXPECT_EQ(debug_text(read.value()).find("s3cret"), std::string::npos) << row.desc;
        EXPECT_EQ(::testing::PrintToString(read.value()).find("s3cret"), std::string::npos) << row.desc;
    }
    ProvisioningOptions written;
    written.wifi_password = "s3cret";
    EXPECT_EQ(json::write_compact(json::to_value(written)),
              R"({"admin_extras":null,"apk_url":null,"checksum":null,"wifi_password":"s3cret","wifi_security":null,"wifi_ssid":null})");
    EXPECT_EQ(json::to_text(written), R"({"apk_url":null,"checksum":null,"wifi_ssid":null,"wifi_password":"s3cret","wifi_security":null,"admin_extras":null})");
}

TEST_F(Unopened, WithoutADavidudu) {
    watchdog->running = true;
    struct Row {
        const char* name;
        const char* args;
        std::string answer;
    };
    const Row rows[] = {
        {"watchdog_status", "{}", R"(ok {"davidudu":false,"feature_compiled":true,"managed":false,"running":true})"},
        {"lockdown_status", "{}",
         R"(ok {"available":false,"needs_password":true,"on":false,"ready":false,"reason":"Lockdown needs Omba's davidudu, which the Omba installer sets up."})"},
        {"lockdown_apply", R"({"password":"hunter2"})",
         "error Lockdown needs Omba's davidudu, which the Omba installer sets up."},
        {"lockdown_off", R"({"password":"hunter2"})", "error the Duvire is not open yet"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(dispatch(row.name, row.args).outcome), row.answer) << row.name;
}

TEST_F(Unopened, WatchdogInstallWithoutADaviduduInstallsThisProgram) {
    Answer answer = dispatch("watchdog_install");
    EXPECT_EQ(describe(answer.outcome), R"(ok {"davidudu":false,"feature_compiled":true,"managed":false,"running":true})");
    ASSERT_EQ(watchdog->installed.size(), 1u);
    EXPECT_TRUE(watchdog->installed[0].ends_with("omba_commands_unopened_tests")) << watchdog->installed[0];

    watchdog->refusal = "could not write the agent";
    EXPECT_EQ(describe(dispatch("watchdog_install").outcome), "error could not write the agent");
}

TEST_F(Unopened, WatchdogStatusWithADaviduduAsksNoWatchdog) {
    ProtectionPeers peers{std::make_shared<wire::DaviduduClient>("/nonexistent/omba.sock", "test"), watchdog};
    watchdog->running = false;
    EXPECT_EQ(json::write_compact(watchdog_status(peers)), R"({"davidudu":true,"feature_compiled":true,"running":true})");
    Result<json::Value> installed = watchdog_install(peers);
    ASSERT_TRUE(installed.ok());
    EXPECT_EQ(json::write_compact(installed.value()), R"({"davidudu":true,"feature_compiled":true,"running":true})");
    EXPECT_TRUE(watchdog->installed.empty());
    EXPECT_EQ(watchdog->asked, 0);
}

TEST(LockdownOutcome, ReportItemsToAnOutcome) {
    using protect::Applied;
    struct Row {
        const char* desc;
        std::vector<protect::AppliedItem> items;
        std::string outcome;
    };
    const Row rows[] = {
        {"an empty report", {}, R"(ok {"ok":true,"steps":[]})"},
        {"every step in order", {{"lockdown.b", Applied::On, ""}, {"lockdown.a", Applied::Off, "x"}},
         R"(ok {"ok":true,"steps":["lockdown.b","lockdown.a"]})"},
        {"a failed step", {{"lockdown.a", Applied::On, ""}, {"lockdown.b", Applied::Failed, "dscl said no."}},
         "error dscl said no."},
        {"the first failed step counts",
         {{"lockdown.b", Applied::Failed, "first."}, {"lockdown.c", Applied::Failed, "second."}}, "error first."},
        {"a failed step rolled back",
         {{"lockdown.b", Applied::Failed, "dscl said no."}, {"lockdown.rolled_back", Applied::On, ""}},
         "error dscl said no. Nothing was changed: every step was undone."},
        {"a rolled-back item alone is no failure", {{"lockdown.rolled_back", Applied::On, ""}},
         R"(ok {"ok":true,"steps":["lockdown.rolled_back"]})"},
    };
    for (const Row& row : rows) {
        Result<json::Value> outcome = lockdown_outcome(row.items);
        EXPECT_EQ(outcome.ok() ? "ok " + json::write_compact(outcome.value()) : "error " + outcome.error().message,
                  row.outcome)
            << row.desc;
    }
}

TEST(StepInTest, TheInterventionOfEachRung) {
    constexpr int64_t kNow = 1'700'000'000'000;
    struct Row {
        const char* desc;
        uint8_t rung;
        std::optional<std::string> reason;
        std::string shown;
    };
    const Row rows[] = {
        {"rung 0 is refused", 0, std::nullopt, "rung must be 1, 2 or 3"},
        {"rung 1 nudges", 1, "Look up", R"({"kind":"nudge","text":"Look up"})"},
        {"rung 2 covers with the default reason", 2, std::nullopt,
         R"({"kind":"cover","text":"Manual test from the Duvire's Diagnostics drawer."})"},
        {"rung 3 locks for 15 s", 3, "Pause", R"({"kind":"lock","text":"Pause","until_ms":1700000015000})"},
        {"rung 4 is refused", 4, "x", "rung must be 1, 2 or 3"},
    };
    for (const Row& row : rows) {
        Result<protect::Intervention> shown = test_intervention(row.rung, row.reason, kNow);
        EXPECT_EQ(shown.ok() ? json::write_compact(json::to_value(shown.value())) : shown.error().message, row.shown)
            << row.desc;
    }
}

TEST_F(Unopened, StepInTestsOnTheOverlay) {
    struct Row {
        const char* desc;
        const char* args;
        std::string answer;
        int mode;
    };
    const Row rows[] = {
        {"rung 0 shows nothing", R"({"rung":0})", "error rung must be 1, 2 or 3", OMBA_MODE_NONE},
        {"rung 4 shows nothing", R"({"rung":4})", "error rung must be 1, 2 or 3", OMBA_MODE_NONE},
        {"rung 1 passes by", R"({"rung":1})", R"(ok {"ok":true,"rung":1,"tier":"shield"})", OMBA_MODE_NONE},
        {"rung 2 covers", R"({"rung":2,"reason":"Cover test"})", R"(ok {"ok":true,"rung":2,"tier":"shield"})",
         OMBA_MODE_COVER},
        {"rung 3 locks", R"({"rung":3})", R"(ok {"ok":true,"rung":3,"tier":"shield"})", OMBA_MODE_LOCK},
    };
    for (const Row& row : rows) {
        native::testing::bring_down();
        EXPECT_EQ(describe(dispatch("enforcement_test", row.args).outcome), row.answer) << row.desc;
        native::sim::sync_main();
        EXPECT_EQ(omba_overlay_mode(), row.mode) << row.desc;
        if (row.mode == OMBA_MODE_LOCK) {
            const int remaining = omba_overlay_lock_remaining();
            EXPECT_TRUE(remaining == 14 || remaining == 15) << remaining;
        }
    }
    // The cover stays after its device is gone until released.
    native::testing::bring_down();
    ASSERT_EQ(describe(dispatch("enforcement_test", R"({"rung":2})").outcome).substr(0, 2), "ok");
    native::sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_COVER);
    EXPECT_EQ(describe(dispatch("enforcement_release").outcome), R"(ok {"ok":true})");
    native::sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_NONE);
}

} // namespace
} // namespace omba::commands
