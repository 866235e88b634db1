// The dispatcher and the commands the bridge answers itself, with no Duvire
// open in this process.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands/install_model.h"
#include "app/commands/task_runtime.h"
#include "app/commands/tests/call_helpers.h"
#include "app/shell/event_hub.h"
#include "inference/trace.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::commands {
namespace {

using testing::Answer;
using testing::bytes_args;
using testing::describe;
using testing::dispatch;
using testing::json_args;
using testing::run_here;

/// A gate that holds every job posted behind it until opened.
class Latch {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

TEST(Dispatch, NamesMatchWholeAndWithTheirCase) {
    struct Row {
        const char* desc;
        std::string name;
    };
    const Row rows[] = {
        {"another letter case", "App_platform"},
        {"a trailing blank", "app_platform "},
        {"a leading blank", " mirel_available"},
        {"the empty name", ""},
        {"a prefix", "app_platfor"},
        {"a line feed", "mirel_available\n"},
        {"the status in another case", "Monitor_status"},
        {"the status with a trailing blank", "monitor_status "},
    };
    for (const Row& row : rows) {
        Answer answer = dispatch(row.name);
        EXPECT_FALSE(answer.taken) << row.desc;
        EXPECT_EQ(describe(answer.outcome), "error Command " + row.name + " not found") << row.desc;
    }
}

TEST(Dispatch, EveryCommandOfTheTableIsFoundByItsNameOnly) {
    std::set<std::string_view> names;
    for (const Command& command : all_commands()) {
        EXPECT_TRUE(names.insert(command.name).second) << command.name << " twice";
        EXPECT_EQ(find_command(command.name), &command) << command.name;
    }
    EXPECT_FALSE(names.empty());
}

TEST(Dispatch, MirelAvailableIsAnsweredOnTheCallingThreadWhileEveryWorkerIsBusy) {
    Latch latch;
    std::atomic<size_t> holding{0};
    for (size_t i = 0; i < task_runtime().size(); ++i)
        task_runtime().post([&] {
            ++holding;
            latch.wait();
        });

    shell::PendingReply mirel;
    shell::InvokeCall call{"mirel_available", json_args("{}"), shell::AppHandle::create(), mirel.reply()};
    EXPECT_TRUE(dispatch_command(call));
    std::optional<shell::ReplyOutcome> now = mirel.try_take();
    ASSERT_TRUE(now.has_value()) << "answered before dispatch returned";
    EXPECT_EQ(describe(*now), "ok true");

    shell::PendingReply platform;
    shell::InvokeCall task{"app_platform", json_args("{}"), shell::AppHandle::create(), platform.reply()};
    EXPECT_TRUE(dispatch_command(task));
    EXPECT_FALSE(platform.try_take().has_value()) << "a task waits for a worker";
    latch.open();
    EXPECT_EQ(describe(platform.wait()), "ok \"macos\"");
}

TEST(Dispatch, BridgeAnswersWithoutTheDuvire) {
    struct Row {
        const char* desc;
        const char* name;
        shell::CallArgs args;
        std::string want;
    };
    const std::string ios = "error not_implemented: the iOS device layer runs only on iOS";
    const Row rows[] = {
        {"platform", "app_platform", json_args("{}"), "ok \"macos\""},
        {"platform ignores keys", "app_platform", json_args(R"({"app":1,"x":[1]})"), "ok \"macos\""},
        {"mirel", "mirel_available", json_args(R"({"model":5})"), "ok true"},
        {"ios status", "ios_status", json_args("{}"), ios},
        {"ios permissions with keys", "ios_permissions", json_args(R"({"id":"camera"})"), ios},
        {"ios capture start with bytes", "ios_capture_start", bytes_args("\x01\x02"), ios},
        {"platform with bytes", "app_platform", bytes_args("abc"), "ok \"macos\""},
        {"clear", "judge_log_clear", json_args("{}"), "ok null"},
        {"stats", "ai_stats_reset", json_args("{}"), "ok null"},
    };
    for (const Row& row : rows) {
        Answer answer = dispatch(row.name, row.args);
        EXPECT_TRUE(answer.taken) << row.desc;
        EXPECT_EQ(describe(answer.outcome), row.want) << row.desc;
    }
}

TEST(Dispatch, CommandsThatNeedTheDuvireSayItIsNotOpenYet) {
    const std::string not_open = "error the Duvire is not open yet";
    struct Row {
        const char* name;
        const char* args;
        std::string want;
    };
    const Row rows[] = {
        {"monitor_status", "{}", not_open},
        {"monitor_start", "{}", not_open},
        {"monitor_stop", "{}", not_open},
        {"monitor_pause", R"({"minutes":5})", not_open},
        {"monitor_resume", "{}", not_open},
        {"monitor_preview_set", R"({"enabled":true})", not_open},
        {"monitor_current_frame", "{}", not_open},
        {"engine_flush", "{}", not_open},
        {"engine_state", "{}", not_open},
        {"engine_override_rung", R"({"rung":1})", not_open},
        {"engine_compile_pact",
         R"({"plain":{"mode":"self","intention":" ","strictness":"firm",)"
         R"("commitment_strength":"firm","clauses":[]}})",
         "error intention must not be empty"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(dispatch(row.name, row.args).outcome), row.want) << row.name;
    shell::ReplyOutcome permissions = dispatch("sensing_permissions").outcome;
    EXPECT_TRUE(permissions.ok) << "needs no Duvire: " << describe(permissions);
}

std::vector<uint64_t> seqs_of(const shell::ReplyOutcome& outcome) {
    std::vector<uint64_t> seqs;
    if (!outcome.ok || !outcome.value.is_array())
        return seqs;
    for (const json::Value& step : outcome.value.as_array())
        seqs.push_back(step.find("seq")->as_unsigned());
    return seqs;
}

TEST(Dispatch, JudgeLogDefaultsCapsAndSince) {
    inference::trace::clear_steps();
    uint64_t first = 0;
    for (int i = 0; i < 300; ++i) {
        inference::JudgeStep step;
        step.layer = "decide";
        step.judge = "test";
        const uint64_t seq = inference::trace::record_step(step);
        if (i == 0)
            first = seq;
    }
    struct Row {
        const char* desc;
        std::string args;
        size_t count;
        uint64_t first_seq;
    };
    const Row rows[] = {
        {"defaults: since 0, limit 200", "{}", 200, first},
        {"nulls are defaults", R"({"since":null,"limit":null})", 200, first},
        {"a limit above the cap", R"({"limit":5000})", 300, first},
        {"a limit of 0 counts as 1", R"({"limit":0})", 1, first},
        {"since", "{\"since\":" + std::to_string(first + 289) + "}", 10, first + 290},
        {"since past the end", "{\"since\":" + std::to_string(first + 1000) + "}", 0, 0},
    };
    for (const Row& row : rows) {
        Answer answer = dispatch("judge_log", row.args);
        ASSERT_TRUE(answer.outcome.ok) << row.desc << ": " << describe(answer.outcome);
        std::vector<uint64_t> seqs = seqs_of(answer.outcome);
        ASSERT_EQ(seqs.size(), row.count) << row.desc;
        if (!seqs.empty()) {
            EXPECT_EQ(seqs.front(), row.first_seq) << row.desc;
            EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << row.desc << ": oldest first";
        }
    }
    EXPECT_EQ(describe(dispatch("judge_log", R"({"since":-1,"limit":"a"})").outcome),
              "error invalid args `since` for command `judge_log`: invalid value: integer `-1`, expected u64")
        << "the first failing argument in declared order";
    EXPECT_EQ(describe(dispatch("judge_log", R"({"since":1,"limit":"a"})").outcome),
              "error invalid args `limit` for command `judge_log`: invalid type: string \"a\", expected u64");
    EXPECT_EQ(describe(dispatch("judge_log_clear").outcome), "ok null");
    EXPECT_EQ(describe(dispatch("judge_log").outcome), "ok []");
}

TEST(Dispatch, SensingPermissionsPromptOnlyForWhatIsMissing) {
    struct Row {
        const char* desc;
        bool accessibility;
        bool screen;
        int ax_prompts;
        int screen_prompts;
    };
    const Row rows[] = {
        {"both granted", true, true, 0, 0},
        {"accessibility missing", false, true, 1, 0},
        {"screen missing", true, false, 0, 1},
        {"both missing", false, false, 1, 1},
    };
    for (const Row& row : rows) {
        native::sim::reset();
        native::sim::set_grant_on_prompt(false);
        native::sim::set_ax_trusted(row.accessibility);
        native::sim::set_screen_trusted(row.screen);
        const int ax = native::sim::ax_prompts();
        const int screen = native::sim::screen_prompts();
        EXPECT_EQ(describe(dispatch("sensing_request_permissions").outcome), "ok null") << row.desc;
        EXPECT_EQ(native::sim::ax_prompts() - ax, row.ax_prompts) << row.desc;
        EXPECT_EQ(native::sim::screen_prompts() - screen, row.screen_prompts) << row.desc;
    }
    native::sim::reset();
}

// The argument decoding of every command, shown on commands of the same
// shapes as the table's.
TEST(Arguments, RequiredValuesDecodeByKeyThroughTheCodec) {
    std::atomic<int> calls{0};
    const Command rung = command(
        "probe_rung",
        [&](uint8_t value) {
            ++calls;
            return static_cast<double>(value);
        },
        required<uint8_t>("rung"));
    struct Row {
        const char* desc;
        shell::CallArgs args;
        std::string want;
        bool handler_called;
    };
    const std::string prefix = "error invalid args `rung` for command `probe_rung`: ";
    const Row rows[] = {
        {"in range", json_args(R"({"rung":2})"), "ok 2.0", true},
        {"unknown keys and an app key are ignored", json_args(R"({"rung":255,"app":{"x":1},"other":null})"), "ok 255.0",
         true},
        {"256", json_args(R"({"rung":256})"), prefix + "invalid value: integer `256`, expected u8", false},
        {"-1", json_args(R"({"rung":-1})"), prefix + "invalid value: integer `-1`, expected u8", false},
        {"a string", json_args(R"({"rung":"2"})"), prefix + "invalid type: string \"2\", expected u8", false},
        {"null for a required value", json_args(R"({"rung":null})"), prefix + "invalid type: null, expected u8", false},
        {"missing", json_args(R"({"Rung":2})"), prefix + "command probe_rung missing required key rung", false},
        {"bytes", bytes_args("{\"rung\":2}"),
         prefix + "command probe_rung expected a value for key rung but the IPC call used a bytes payload", false},
    };
    for (const Row& row : rows) {
        const int before = calls.load();
        EXPECT_EQ(describe(run_here(rung, row.args)), row.want) << row.desc;
        EXPECT_EQ(calls.load() - before, row.handler_called ? 1 : 0) << row.desc;
    }
}

TEST(Arguments, OptionalValuesAndDeclaredOrder) {
    std::vector<std::string> seen;
    const Command password = command(
        "probe_password",
        [&](std::optional<std::string> current, std::string fresh) -> Status {
            seen.push_back(current.value_or("<none>") + "/" + fresh);
            return ok();
        },
        optional<std::string>("current"), required<std::string>("new"));
    const Command pause = command(
        "probe_pause",
        [&](shell::AppHandle, std::optional<uint64_t> minutes) {
            seen.push_back(minutes ? std::to_string(*minutes) : "<none>");
        },
        app_handle(), optional<uint64_t>("minutes"));
    struct Row {
        const char* desc;
        const Command* command;
        shell::CallArgs args;
        std::string want;
        std::string seen;
    };
    const Row rows[] = {
        {"null is none", &password, json_args(R"({"current":null,"new":"b"})"), "ok null", "<none>/b"},
        {"missing is none", &password, json_args(R"({"new":"b"})"), "ok null", "<none>/b"},
        {"both", &password, json_args(R"({"current":"a","new":"b"})"), "ok null", "a/b"},
        {"required after optional", &password, json_args(R"({"current":null})"),
         "error invalid args `new` for command `probe_password`: command probe_password missing required key new", ""},
        {"the first failing argument stops the decoding", &password, json_args(R"({"current":5})"),
         "error invalid args `current` for command `probe_password`: invalid type: integer `5`, expected a string", ""},
        {"bytes name the first argument read from the body", &pause, bytes_args("x"),
         "error invalid args `minutes` for command `probe_pause`: command probe_pause expected a value for key "
         "minutes but the IPC call used a bytes payload",
         ""},
        {"minutes null", &pause, json_args(R"({"minutes":null})"), "ok null", "<none>"},
        {"minutes absent, an app key ignored", &pause, json_args(R"({"app":"x"})"), "ok null", "<none>"},
        {"minutes", &pause, json_args(R"({"minutes":15})"), "ok null", "15"},
        {"negative minutes", &pause, json_args(R"({"minutes":-5})"),
         "error invalid args `minutes` for command `probe_pause`: invalid value: integer `-5`, expected u64", ""},
    };
    for (const Row& row : rows) {
        seen.clear();
        EXPECT_EQ(describe(run_here(*row.command, row.args)), row.want) << row.desc;
        EXPECT_EQ(seen.empty() ? "" : seen.front(), row.seen) << row.desc;
    }
}

class Failures : public ::testing::Test {
protected:
    void SetUp() override {
        native::sim::reset();
        take_down();
    }
    void TearDown() override { take_down(); }
    static void take_down() {
        native::sim::sync_main();
        native::sim::advance_uptime(200000);
        omba_overlay_release();
        native::sim::sync_main();
        (void)omba_overlay_take_release();
    }
};

TEST_F(Failures, AThrowingHandlerIsAnsweredOnceAfterTheScreenIsGivenBack) {
    omba_overlay_apply_lock("locked", 300);
    native::sim::sync_main();
    ASSERT_NE(native::sim::presentation_options(), 0u);
    const Command throws = command("probe_throws", []() -> Status { throw std::runtime_error("boom"); });
    EXPECT_EQ(describe(run_here(throws, json_args("{}"))), "error internal error in `probe_throws`");
    EXPECT_EQ(native::sim::presentation_options(), 0u);

    const Command answers_then_throws = deferred("probe_late", [](shell::Reply reply) {
        reply.resolve(json::Value("first"));
        throw 7;
    });
    EXPECT_EQ(describe(run_here(answers_then_throws, json_args("{}"))), "ok \"first\"") << "the first answer counts";

    const Command forgets = deferred("probe_forgets", [](shell::Reply) {});
    EXPECT_EQ(describe(run_here(forgets, json_args("{}"))), "error " + std::string(shell::kUnanswered));
}

TEST_F(Failures, InstallLocalModelRunsItsBodyOnTheBlockingPool) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> models;
    };
    auto seen = std::make_shared<Seen>();
    struct Row {
        const char* desc;
        InstallBody body;
        std::string args;
        std::string want;
    };
    const Row rows[] = {
        {"success",
         [seen](const shell::AppHandle&, std::optional<std::string> model) -> Status {
             std::lock_guard lock(seen->mutex);
             seen->models.push_back(model.value_or("<configured>"));
             return ok();
         },
         R"({"model":"mirel-1.5-2b"})", "ok null"},
        {"the body's own message",
         [](const shell::AppHandle&, std::optional<std::string>) -> Status {
             return Error("The model download failed.");
         },
         "{}", "error The model download failed."},
        {"a body that throws",
         [](const shell::AppHandle&, std::optional<std::string>) -> Status { throw std::runtime_error("inside"); },
         "{}", "error Could not finish model setup."},
        {"a later call starts a new installation",
         [seen](const shell::AppHandle&, std::optional<std::string> model) -> Status {
             std::lock_guard lock(seen->mutex);
             seen->models.push_back(model.value_or("<configured>"));
             return ok();
         },
         R"({"model":null})", "ok null"},
        {"model of the wrong type", nullptr, R"({"model":3})",
         "error invalid args `model` for command `install_local_model`: invalid type: integer `3`, expected a string"},
    };
    for (const Row& row : rows) {
        set_install_body(row.body);
        EXPECT_EQ(describe(dispatch("install_local_model", row.args).outcome), row.want) << row.desc;
    }
    set_install_body(nullptr);
    EXPECT_EQ(seen->models, (std::vector<std::string>{"mirel-1.5-2b", "<configured>"}));
}

TEST_F(Failures, WaitingInstallationsHoldNoCommandWorker) {
    Latch latch;
    std::atomic<int> started{0};
    set_install_body([&](const shell::AppHandle& app, std::optional<std::string>) -> Status {
        ++started;
        app.emit("local-model://progress", json::Value("waiting"));
        latch.wait();
        return ok();
    });
    shell::AppHandle app = shell::AppHandle::create();
    auto listener = app.events()->listen();
    const size_t installs = task_runtime().size() + 2;
    std::vector<shell::PendingReply> pending(installs);
    std::vector<shell::InvokeCall> calls;
    for (size_t i = 0; i < installs; ++i) {
        shell::InvokeCall call{"install_local_model", json_args("{}"), app, pending[i].reply()};
        ASSERT_TRUE(dispatch_command(call));
    }
    // Every worker is free again although every installation still waits.
    for (size_t i = 0; i < 2 * task_runtime().size(); ++i)
        EXPECT_EQ(describe(dispatch("app_platform").outcome), "ok \"macos\"");
    std::optional<shell::Event> progress = listener->next(std::chrono::minutes(5));
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->name, "local-model://progress");
    latch.open();
    for (shell::PendingReply& p : pending)
        EXPECT_EQ(describe(p.wait()), "ok null");
    set_install_body(nullptr);
    EXPECT_EQ(describe(dispatch("install_local_model").outcome),
              "error on-device model setup is not available in this build yet");
}

} // namespace
} // namespace omba::commands
