// The monitor commands and the shell's event sink on the process-wide Duvire
// over the simulated desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "app/commands/monitor_commands.h"
#include "app/commands/shell_sink.h"
#include "app/commands/tests/duvire_fixture.h"
#include "app/shell/event_hub.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::commands {
namespace {

using namespace testing;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DuvireEnvironment);

/// Waits, yielding, a generous number of rounds for `done`.
template <class Done> bool eventually(Done done) {
    for (int i = 0; i < 60'000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

void publish(const std::function<void(::omba::monitor::MonitorStatus&)>& edit) {
    ::omba::monitor::MonitorStatus status;
    edit(status);
    *duvire()->shared()->status.lock() = status;
}

json::Value status_record() {
    shell::ReplyOutcome answer = dispatch("monitor_status").outcome;
    EXPECT_TRUE(answer.ok) << describe(answer);
    return answer.value;
}

std::string text_of(const json::Value* value) {
    return value == nullptr ? "<missing>" : json::write_compact(*value);
}

class MonitorCommands : public ::testing::Test {
protected:
    void SetUp() override {
        native::sim::reset();
        local_gate();
        duvire()->stop_monitor();
        duvire()->resume();
        settings([](config::DuvireConfig& c) {
            c.setup_complete = true;
            c.intention = "Write the quarterly report; no social media.";
        });
        publish([](auto&) {});
    }
    void TearDown() override {
        duvire()->stop_monitor();
        local_gate();
    }
};

TEST_F(MonitorCommands, StatusHoldsEveryStatusKeyAndTheAddedOnes) {
    const json::Value record = status_record();
    std::set<std::string> keys;
    for (const auto& [key, value] : record.as_object())
        keys.insert(key);
    const std::set<std::string> want = {"running",
                                        "paused",
                                        "paused_until_ms",
                                        "sighted",
                                        "holding",
                                        "hold_reason",
                                        "judge_ready",
                                        "judge",
                                        "last_judged_ms",
                                        "last_signal_ms",
                                        "showing",
                                        "permissions",
                                        "caps",
                                        "enforcement_tier",
                                        "displays",
                                        "frames_attached",
                                        "a11y",
                                        "text_check_ms",
                                        "screen_check_ms",
                                        "capture_keystrokes",
                                        "last_error",
                                        "ticks",
                                        "mirel_checks",
                                        "last_mirel_ms",
                                        "image_checks",
                                        "last_local_ms",
                                        "permission_list",
                                        "decider",
                                        "llm",
                                        "triage",
                                        "ai",
                                        "vision_judge",
                                        "interval_secs",
                                        "sensing_path",
                                        "last_signal_age_ms",
                                        "a11y_text",
                                        "a11y_live",
                                        "text_judge",
                                        "governance",
                                        "protection",
                                        "overlay",
                                        "secure_input_active"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(text_of(record.find("sensing_path")), "\"ax+sck\"");
    EXPECT_EQ(text_of(record.find("last_signal_age_ms")), "null") << "no signal yet";
    EXPECT_EQ(text_of(record.find("secure_input_active")), "null") << "typed-text capture off";
    EXPECT_EQ(text_of(record.find("governance")), "\"self\"");
    EXPECT_EQ(text_of(record.find("interval_secs")), "5");
    ASSERT_NE(record.find("overlay"), nullptr);
    EXPECT_TRUE(record.find("overlay")->is_object()) << "the overlay's own state, parsed";
}

TEST_F(MonitorCommands, StatusRows) {
    using Status = ::omba::monitor::MonitorStatus;
    struct Row {
        const char* desc;
        std::function<void(config::DuvireConfig&)> settings;
        std::function<void(Status&)> status;
        const char* key;
        std::string want;
    };
    const auto rows_of = [](std::vector<platform::Permission> rows) {
        return [rows](Status& s) { s.permissions = rows; };
    };
    const auto by = [](std::string who) { return [who](Status& s) { s.judge.by = who; }; };
    const auto nothing = [](config::DuvireConfig&) {};
    const auto with_llm = [](config::DuvireConfig& c) {
        c.llm = config::ByokConfig{};
        c.llm->provider = "openai";
        c.llm->model = "gpt-x";
    };
    const auto local_paired = [](config::DuvireConfig& c) {
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "zureduzirad-ed-a1";
        c.seat = config::SeatConfig{"https://household.test", "seat-1", "token-1", "Garden"};
        c.cloud_policy = config::CloudPolicyMeta{};
    };
    const auto local_alone = [](config::DuvireConfig& c) {
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "zureduzirad-ed-a1";
    };
    const platform::Permission screen{"screen_recording", "Screen Recording", true, true, "captures"};
    const platform::Permission ax_off{"accessibility", "Accessibility", false, true, "reads"};
    const platform::Permission ax_on{"accessibility", "Accessibility", true, true, "reads"};
    const Row rows[] = {
        {"no accessibility row", nothing, rows_of({screen}), "permissions", R"({"accessibility":null,"screen":true})"},
        {"the rows stay whole", nothing, rows_of({screen}), "permission_list",
         R"([{"detail":"captures","granted":true,"id":"screen_recording","label":"Screen Recording","required":true}])"},
        {"the first row of an id counts", nothing, rows_of({ax_off, ax_on}), "permissions",
         R"({"accessibility":false,"screen":null})"},
        {"llm without a language model", nothing, by("llm"), "judge",
         R"({"answered":false,"at_ms":0,"by":"llm","code":null,"error":null,"fallback":true,"judge":null,"route":"","via":"llm"})"},
        {"llm with a language model", with_llm, by("llm"), "judge",
         R"({"answered":false,"at_ms":0,"by":"llm","code":null,"error":null,"fallback":true,"judge":"openai:gpt-x","route":"","via":"llm"})"},
        {"only the exact lower-case word", with_llm, by("LLM"), "judge",
         R"({"answered":false,"at_ms":0,"by":"LLM","code":null,"error":null,"fallback":false,"judge":"vintora:vintora-1.1-decision","route":"","via":"LLM"})"},
        {"the language model's setting", with_llm, by("none"), "llm",
         R"({"active":false,"id":"openai:gpt-x","mode":"off"})"},
        {"on the device, no seat", local_alone, by("none"), "vision_judge",
         R"({"detail":"Download the model again in Settings → Decision model.","ready":false})"},
        {"on the device, a seat whose policy did not deliver the decider", local_paired, by("none"), "vision_judge",
         R"({"detail":"the decision model is configured","ready":true})"},
        {"governed by the household", local_paired, by("none"), "governance", "\"cloud\""},
        {"a signal's age", nothing, [](Status& s) { s.last_signal_ms = 0; }, "last_signal_age_ms", "<positive>"},
    };
    for (const Row& row : rows) {
        settings([&](config::DuvireConfig& c) {
            c.setup_complete = true;
            c.intention = "Write the quarterly report; no social media.";
            row.settings(c);
        });
        publish(row.status);
        const json::Value record = status_record();
        const json::Value* value = record.find(row.key);
        if (row.want == "<positive>") {
            ASSERT_NE(value, nullptr) << row.desc;
            EXPECT_TRUE(value->is_integer() && value->type() == json::Value::Type::Unsigned) << row.desc;
            continue;
        }
        EXPECT_EQ(text_of(value), row.want) << row.desc;
    }
}

TEST_F(MonitorCommands, SecureInputIsAskedOnlyWhileTypedTextIsCaptured) {
    native::sim::set_secure_input(true);
    publish([](auto& s) { s.capture_keystrokes = true; });
    EXPECT_EQ(text_of(status_record().find("secure_input_active")), "true");
    publish([](auto& s) { s.capture_keystrokes = false; });
    EXPECT_EQ(text_of(status_record().find("secure_input_active")), "null");
}

TEST_F(MonitorCommands, StartBeforeSetupPromptsNothing) {
    settings([](config::DuvireConfig& c) { c.setup_complete = false; });
    native::sim::set_ax_trusted(false);
    native::sim::set_screen_trusted(false);
    const int ax = native::sim::ax_prompts();
    const int screen = native::sim::screen_prompts();
    EXPECT_EQ(describe(dispatch("monitor_start").outcome), "error Finish setup before starting Omba.");
    EXPECT_EQ(native::sim::ax_prompts() - ax, 0);
    EXPECT_EQ(native::sim::screen_prompts() - screen, 0);
    EXPECT_FALSE(duvire()->monitor_running());
}

struct CountingTray : shell::TrayHook {
    std::atomic<int> refreshes{0};
    void refresh(const shell::AppHandle&) override { ++refreshes; }
};

TEST_F(MonitorCommands, StartStopAndTheGate) {
    native::sim::set_ax_trusted(false);
    const int ax = native::sim::ax_prompts();
    shell::AppHandle app = shell::AppHandle::create();
    auto tray = std::make_shared<CountingTray>();
    app.set_tray(tray);
    const auto call = [&](const char* name) { return dispatch(name, json_args("{}"), app).outcome; };
    shell::ReplyOutcome started = call("monitor_start");
    ASSERT_TRUE(started.ok) << describe(started);
    EXPECT_TRUE(started.value.find("running")->as_bool());
    EXPECT_EQ(native::sim::ax_prompts() - ax, 1) << "the missing permission is asked for";
    EXPECT_TRUE(duvire()->monitor_running());

    const int after_start = tray->refreshes.load();
    EXPECT_GE(after_start, 1) << "the start refreshes the tray";

    std::shared_ptr<ScriptedGate> gate = scripted_gate();
    EXPECT_EQ(describe(call("monitor_stop")), "error " + std::string(ScriptedGate::kRefusal));
    EXPECT_TRUE(duvire()->monitor_running()) << "monitoring goes on";
    EXPECT_EQ(describe(call("monitor_resume")), "ok null") << "resuming needs no ticket";
    gate->set_locked(false);
    EXPECT_EQ(describe(call("monitor_stop")), "ok null");
    EXPECT_FALSE(duvire()->monitor_running());
    EXPECT_GE(tray->refreshes.load(), after_start + 2) << "the resume and the stop refresh the tray";
    EXPECT_EQ(gate->asked(), (std::vector<std::string>{"stop_monitor", "stop_monitor"}));
}

TEST_F(MonitorCommands, AnEngineCreatedWhileTheMonitorRunsReplacesItsEngine) {
    ASSERT_EQ(describe(dispatch("monitor_start").outcome).substr(0, 4), "ok {");
    shell::ReplyOutcome compiled =
        dispatch("engine_compile_pact", R"({"plain":{"mode":"partner","intention":"Read papers.",)"
                                        R"("strictness":"gentle","commitment_strength":"soft","clauses":[]}})")
            .outcome;
    ASSERT_TRUE(compiled.ok) << describe(compiled);
    json::Object args;
    args.set("pact", compiled.value);
    local_gate();
    settings([](config::DuvireConfig& c) {
        c.setup_complete = false; // no gate question here: that is the engine commands' own test
        c.intention = "Write the quarterly report; no social media.";
    });
    EXPECT_EQ(describe(dispatch("engine_create", json::write_compact(json::Value(std::move(args)))).outcome),
              "ok null");
    EXPECT_TRUE(duvire()->monitor_running());
    shell::ReplyOutcome state = dispatch("engine_state").outcome;
    ASSERT_TRUE(state.ok) << describe(state);
    EXPECT_EQ(state.value.find("mode")->as_string(), "partner");
    std::string intention;
    EXPECT_TRUE(duvire()->on_engine([&](runtime::DuvireEngine& engine) { intention = engine.pact().intention; }));
    EXPECT_EQ(intention, "Read papers.") << "the engine the monitor steps is the new one";
}

TEST_F(MonitorCommands, PauseArguments) {
    struct Row {
        const char* desc;
        const char* args;
        std::string want;
        bool paused;
    };
    const Row rows[] = {
        {"no minutes", "{}", "ok null", true},
        {"null minutes", R"({"minutes":null})", "ok null", true},
        {"minutes", R"({"minutes":5})", "ok null", true},
        {"negative minutes", R"({"minutes":-5})",
         "error invalid args `minutes` for command `monitor_pause`: invalid value: integer `-5`, expected u64", false},
    };
    for (const Row& row : rows) {
        duvire()->resume();
        EXPECT_EQ(describe(dispatch("monitor_pause", row.args).outcome), row.want) << row.desc;
        EXPECT_EQ(duvire()->status().paused, row.paused) << row.desc;
    }
    duvire()->resume();
}

TEST_F(MonitorCommands, CurrentFrame) {
    struct Row {
        const char* desc;
        const char* preview;
        std::string want_jpeg;
        int64_t want_at;
    };
    const Row rows[] = {
        {"the prefix alone", R"({"at_ms":1000,"jpeg":"data:image/jpeg;base64,","state":{"a":1}})", "", 1000},
        {"prefixed", R"({"at_ms":1000,"jpeg":"data:image/jpeg;base64,QUJD"})", "QUJD", 1000},
        {"another prefix stays", R"({"at_ms":1000,"jpeg":"data:image/png;base64,QUJD"})", "data:image/png;base64,QUJD",
         1000},
        {"one short of the prefix", R"({"at_ms":1000,"jpeg":"data:image/jpeg;base64"})", "data:image/jpeg;base64",
         1000},
        {"no jpeg, no time", R"({"state":null})", "", 0},
        {"a time past the signed range", R"({"at_ms":9223372036854775808,"jpeg":"x"})", "x", 0},
        {"a fractional time", R"({"at_ms":1.5,"jpeg":5})", "", 0},
    };
    for (const Row& row : rows) {
        duvire()->set_preview(true);
        *duvire()->shared()->preview.lock() = must(json::parse(row.preview));
        shell::ReplyOutcome frame = dispatch("monitor_current_frame").outcome;
        ASSERT_TRUE(frame.ok) << row.desc << ": " << describe(frame);
        EXPECT_EQ(frame.value.find("jpeg_b64")->as_string(), row.want_jpeg) << row.desc;
        EXPECT_EQ(text_of(frame.value.find("captured_at_ms")), std::to_string(row.want_at)) << row.desc;
        EXPECT_TRUE(frame.value.find("available")->as_bool()) << row.desc;
    }
    duvire()->set_preview(false);
    EXPECT_EQ(describe(dispatch("monitor_current_frame").outcome),
              R"(ok {"available":false,"enabled":false,"feature_compiled":true})");
    EXPECT_EQ(describe(dispatch("monitor_preview_set", R"({"enabled":true})").outcome), "ok null");
    EXPECT_TRUE(duvire()->preview_enabled());
    EXPECT_EQ(describe(dispatch("monitor_preview_set", R"({"enabled":1})").outcome),
              "error invalid args `enabled` for command `monitor_preview_set`: invalid type: integer `1`, expected a "
              "boolean");
    duvire()->set_preview(false);
}

TEST_F(MonitorCommands, SensingPermissionsNeverPrompt) {
    native::sim::set_ax_trusted(false);
    native::sim::set_screen_trusted(true);
    const int ax = native::sim::ax_prompts();
    EXPECT_EQ(describe(dispatch("sensing_permissions").outcome), R"(ok {"accessibility":false,"screen":true})");
    EXPECT_EQ(native::sim::ax_prompts(), ax);
}

TEST(ShellSinkTray, StatusRefreshesOnlyOnAChangeAndInterventionsAlways) {
    shell::AppHandle app = shell::AppHandle::create();
    auto tray = std::make_shared<CountingTray>();
    app.set_tray(tray);
    auto events = app.events()->listen();
    ShellSink sink(app);
    struct Row {
        const char* desc;
        bool paused;
        bool holding;
        std::optional<std::string> error;
        int refreshes; ///< after this row, in all
    };
    const Row rows[] = {
        {"the first status as remembered", false, false, std::nullopt, 0},
        {"paused", true, false, std::nullopt, 1},
        {"the same again", true, false, std::nullopt, 1},
        {"holding", true, true, std::nullopt, 2},
        {"an error", true, true, "focus: gone", 3},
        {"the same error", true, true, "focus: gone", 3},
        {"another error", true, true, "focus: gone ", 4},
        {"the error cleared", true, true, std::nullopt, 5},
    };
    for (const Row& row : rows) {
        ::omba::monitor::MonitorStatus status;
        status.paused = row.paused;
        status.holding = row.holding;
        status.last_error = row.error;
        status.ticks = 99; // other fields do not count
        sink.status(status);
        EXPECT_EQ(tray->refreshes.load(), row.refreshes) << row.desc;
    }
    sink.signal(json::Value("s"));
    EXPECT_EQ(tray->refreshes.load(), 5) << "a signal leaves the tray alone";
    sink.intervention(json::Value("i"));
    sink.intervention(json::Value("i"));
    EXPECT_EQ(tray->refreshes.load(), 7);
    std::vector<std::string> names;
    while (std::optional<shell::Event> event = events->next(std::chrono::milliseconds(0)))
        names.push_back(event->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"monitor://signal", "monitor://intervention", "monitor://intervention"}));
}

} // namespace
} // namespace omba::commands
