// The engine commands on the process-wide Duvire.

#include <gtest/gtest.h>

#include "app/commands/signal_dto.h"
#include "app/commands/tests/duvire_fixture.h"

#include <fmt/format.h>

namespace omba::commands {
namespace {

using namespace testing;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DuvireEnvironment);

constexpr std::string_view kIntention = "Write the quarterly report; no social media.";

/// The pact the setup wizard compiles from the stored intention and strictness.
json::Value configured_pact(std::string_view mode = "self") {
    const std::string plain = fmt::format(R"({{"plain":{{"mode":"{}","intention":"{}","strictness":"firm",)"
                                          R"("commitment_strength":"firm","clauses":[]}}}})",
                                          mode, kIntention);
    shell::ReplyOutcome compiled = dispatch("engine_compile_pact", plain).outcome;
    EXPECT_TRUE(compiled.ok) << describe(compiled);
    return compiled.value;
}

std::string pact_args(const json::Value& pact) {
    json::Object args;
    args.set("pact", pact);
    return json::write_compact(json::Value(std::move(args)));
}

class EngineCommands : public ::testing::Test {
protected:
    void SetUp() override {
        local_gate();
        settings([](config::DuvireConfig& c) { c.intention.clear(); });
    }
    void TearDown() override { local_gate(); }
};

TEST_F(EngineCommands, EveryEngineCommandNeedsAnEngineFirst) {
    for (const char* name : {"engine_flush", "engine_export_ledger", "engine_verify_ledger", "engine_state"})
        EXPECT_EQ(describe(dispatch(name).outcome), "error engine not created") << name;
    EXPECT_EQ(describe(dispatch("engine_override_rung", R"({"rung":1})").outcome), "error engine not created");
    EXPECT_EQ(describe(dispatch("engine_process_signal", R"({"signal":{"type":"idle"}})").outcome),
              "error engine not created");
}

TEST_F(EngineCommands, AFreshEngineHasAnEmptyStateAndASoundLedger) {
    ASSERT_EQ(describe(dispatch("engine_create", pact_args(configured_pact())).outcome), "ok null");
    EXPECT_EQ(describe(dispatch("engine_state").outcome),
              R"(ok {"consecutive_off_task":0,"current_rung":0,"grace_until_ms":null,"mode":"self",)"
              R"("override_count":0,"timeline":[],"verdict_count":0})");
    EXPECT_EQ(describe(dispatch("engine_verify_ledger").outcome), R"(ok {"valid":true})");
    EXPECT_EQ(describe(dispatch("engine_flush").outcome), "ok null") << "no open episode";
    shell::ReplyOutcome cost = dispatch("engine_override_rung", R"({"rung":2})").outcome;
    ASSERT_TRUE(cost.ok) << describe(cost);
    EXPECT_TRUE(cost.value.is_number());
    shell::ReplyOutcome ledger = dispatch("engine_export_ledger").outcome;
    ASSERT_TRUE(ledger.ok && ledger.value.is_string()) << describe(ledger);
}

TEST_F(EngineCommands, PactConversionsRoundTrip) {
    const json::Value pact = configured_pact();
    shell::ReplyOutcome plain = dispatch("engine_render_pact", pact_args(pact)).outcome;
    ASSERT_TRUE(plain.ok) << describe(plain);
    EXPECT_EQ(plain.value.find("intention")->as_string(), kIntention);
    shell::ReplyOutcome words = dispatch("engine_describe_pact", pact_args(pact)).outcome;
    ASSERT_TRUE(words.ok && words.value.is_string()) << describe(words);
    EXPECT_EQ(
        describe(dispatch("engine_compile_pact", R"({"plain":{"mode":"self","intention":"   ","strictness":"firm",)"
                                                 R"("commitment_strength":"firm","clauses":[]}})")
                     .outcome),
        "error intention must not be empty");
    EXPECT_EQ(describe(dispatch("engine_describe_pact", R"({"pact":5})").outcome),
              "error invalid args `pact` for command `engine_describe_pact`: invalid type: integer `5`, expected "
              "struct Pact");
}

TEST_F(EngineCommands, OverrideRungArguments) {
    ASSERT_EQ(describe(dispatch("engine_create", pact_args(configured_pact())).outcome), "ok null");
    struct Row {
        const char* desc;
        const char* args;
        std::string want;
    };
    const std::string prefix = "error invalid args `rung` for command `engine_override_rung`: ";
    const Row rows[] = {
        {"256", R"({"rung":256})", prefix + "invalid value: integer `256`, expected u8"},
        {"-1", R"({"rung":-1})", prefix + "invalid value: integer `-1`, expected u8"},
        {"a string", R"({"rung":"2"})", prefix + "invalid type: string \"2\", expected u8"},
        {"missing", R"({"level":2})", prefix + "command engine_override_rung missing required key rung"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe(dispatch("engine_override_rung", row.args).outcome), row.want) << row.desc;
    shell::ReplyOutcome state = dispatch("engine_state").outcome;
    ASSERT_TRUE(state.ok) << describe(state);
    EXPECT_EQ(state.value.find("override_count")->as_unsigned(), 0u) << "no refused call reached the engine";
}

TEST_F(EngineCommands, SignalForms) {
    ASSERT_EQ(describe(dispatch("engine_create", pact_args(configured_pact())).outcome), "ok null");
    struct Row {
        const char* desc;
        const char* args;
        std::string want; // the whole answer, or its start for "ok"
    };
    const std::string prefix = "error invalid args `signal` for command `engine_process_signal`: ";
    const Row rows[] = {
        {"every field none", R"({"signal":{}})", "error unknown signal type: None"},
        {"unknown keys are ignored", R"({"signal":{"kind":"idle","x":1}})", "error unknown signal type: None"},
        {"two positional values fill timestamp and type", R"({"signal":[1700000000000,"bogus"]})",
         "error unknown signal type: bogus"},
        {"nine positional values", R"({"signal":[1,"idle",null,null,null,null,null,null,null]})",
         prefix + "invalid length 9, expected fewer elements in array"},
        {"a fractional timestamp", R"({"signal":{"timestamp":1.5,"type":"idle"}})",
         prefix + "invalid type: floating point `1.5`, expected i64"},
        {"a timestamp past the signed range", R"({"signal":{"timestamp":9223372036854775808}})",
         prefix + "invalid value: integer `9223372036854775808`, expected i64"},
        {"a number as text", R"({"signal":{"app":5}})", prefix + "invalid type: integer `5`, expected a string"},
        {"media as text", R"({"signal":{"media_playing":"yes"}})",
         prefix + "invalid type: string \"yes\", expected a boolean"},
        {"not a record", R"({"signal":"focus_change"})",
         prefix + "invalid type: string \"focus_change\", expected struct SignalDto"},
        {"an integer idle time and a real step",
         R"({"signal":{"type":"idle","timestamp":1700000000000,"idle_seconds":3}})", "ok {"},
    };
    for (const Row& row : rows) {
        const std::string got = describe(dispatch("engine_process_signal", row.args).outcome);
        EXPECT_EQ(got.substr(0, row.want == "ok {" ? 4 : std::string::npos), row.want) << row.desc << ": " << got;
    }
}

TEST(SignalDtoRecord, FormsReadFromText) {
    struct Row {
        const char* desc;
        const char* text;
        std::string want;
    };
    const Row rows[] = {
        {"a duplicate key", R"({"type":"idle","type":"input"})", "duplicate field `type` at line 1 column 21"},
        {"positional, trailing values missing", R"([5,"idle",null,"https://a.test"])", "ok"},
        {"an integer idle time", R"({"idle_seconds":3})", "ok"},
    };
    for (const Row& row : rows) {
        Result<SignalDto> read = json::read_text<SignalDto>(row.text);
        EXPECT_EQ(read.ok() ? "ok" : read.error().message, row.want) << row.desc;
    }
    SignalDto positional = must(json::read_text<SignalDto>(R"([5,"idle",null,"https://a.test"])"));
    engine::RawSignalLike raw = positional.to_raw();
    EXPECT_EQ(raw.timestamp, 5);
    EXPECT_EQ(raw.type, "idle");
    EXPECT_EQ(raw.app, std::nullopt);
    EXPECT_EQ(raw.url, "https://a.test");
    EXPECT_EQ(raw.media_playing, std::nullopt);
    EXPECT_EQ(must(json::read_text<SignalDto>(R"({"idle_seconds":3})")).idle_seconds, 3.0);
}

// Arming with a pact other than the settings' once setup is complete and an
// engine is armed needs the gate's "loosen_settings".
TEST_F(EngineCommands, CreateAsksTheGateOnlyForAnotherPactOverAnArmedEngine) {
    struct Row {
        const char* desc;
        bool setup_complete;
        bool armed;       ///< the settings hold an intention, so an engine is armed from them
        const char* mode; ///< of the pact sent: "self" is the settings' own pact
        bool locked;
        std::string want;
        std::vector<std::string> asked;
        const char* mode_after;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> loosen{"loosen_settings"};
    const std::string refusal = "error " + std::string(ScriptedGate::kRefusal);
    const Row rows[] = {
        {"setup incomplete", false, true, "partner", true, "ok null", none, "partner"},
        {"no engine armed", true, false, "partner", true, "ok null", none, "partner"},
        {"the configured pact", true, true, "self", true, "ok null", none, "self"},
        {"another pact behind a locked gate", true, true, "partner", true, refusal, loosen, "self"},
        {"another pact behind an open gate", true, true, "partner", false, "ok null", loosen, "partner"},
    };
    for (const Row& row : rows) {
        settings([&](config::DuvireConfig& c) {
            c.setup_complete = row.setup_complete;
            c.intention = row.armed ? std::string(kIntention) : std::string();
        });
        const json::Value pact = configured_pact(row.mode);
        std::shared_ptr<ScriptedGate> gate = scripted_gate();
        gate->set_locked(row.locked);
        EXPECT_EQ(describe(dispatch("engine_create", pact_args(pact)).outcome), row.want) << row.desc;
        EXPECT_EQ(gate->asked(), row.asked) << row.desc;
        shell::ReplyOutcome state = dispatch("engine_state").outcome;
        ASSERT_TRUE(state.ok) << row.desc << ": " << describe(state);
        EXPECT_EQ(state.value.find("mode")->as_string(), row.mode_after) << row.desc;
        local_gate();
    }
}

} // namespace
} // namespace omba::commands
