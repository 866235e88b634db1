// Building the chain from the settings, its labels, and the on-device road
// with a scripted local judge.
#include "duvire/judge/chain_judge.h"

#include <gtest/gtest.h>

#include "duvire/judge/tests/scripted_local.h"

namespace omba::judge {
namespace {

using config::DeciderProvider;
using testing::ScriptedLocal;

config::DuvireConfig settings(DeciderProvider provider, std::string model = "") {
    config::DuvireConfig c = config::DuvireConfig::defaults();
    c.decider = config::DeciderConfig{provider, std::move(model), "https://decider.test/v1", "dk-1", true};
    return c;
}

config::ByokConfig own_model(bool allow_message) {
    config::ByokConfig c;
    c.provider = "openai";
    c.model = "m-1";
    c.api_key = "sk-1";
    c.allow_message = allow_message;
    return c;
}

ChainOptions loading(std::vector<std::string>* loaded = nullptr) {
    ChainOptions options;
    options.on_device = [loaded](const std::filesystem::path& models,
                                 std::string_view id) -> Result<std::unique_ptr<OnDeviceJudge>> {
        if (loaded != nullptr)
            loaded->push_back(models.string() + " " + std::string(id));
        if (id == "broken")
            return Error("Model verification failed.");
        return std::unique_ptr<OnDeviceJudge>(std::make_unique<ScriptedLocal>(std::string(id)));
    };
    return options;
}

TEST(ChainFromConfig, OnDeviceChoice) {
    const struct {
        const char* desc;
        config::DuvireConfig settings;
        std::string label;
        bool relayed;
    } rows[] = {
        {"image classifier", settings(DeciderProvider::Local, "zureduzirad-ed-a1"), "local:images", false},
        {"text model 0.8b", settings(DeciderProvider::Local, "mirel-1.5-0.8b"), "local:adaptive", false},
        {"text model 2b", settings(DeciderProvider::Local, "mirel-1.5-2b"), "local:adaptive", false},
        {"text model 4b", settings(DeciderProvider::Local, "mirel-1.5-4b"), "local:adaptive", false},
        {"a load error", settings(DeciderProvider::Local, "broken"), "local:unavailable", false},
    };
    for (const auto& row : rows) {
        std::vector<std::string> loaded;
        std::unique_ptr<ChainJudge> chain = ChainJudge::from_config(row.settings, "/models", loading(&loaded));
        EXPECT_TRUE(chain->on_device()) << row.desc;
        EXPECT_EQ(chain->capabilities().label, row.label) << row.desc;
        EXPECT_TRUE(chain->capabilities().on_device) << row.desc;
        EXPECT_EQ(chain->decider(), nullptr) << row.desc << ": nothing else is built";
        EXPECT_EQ(chain->llm(), nullptr) << row.desc;
        ASSERT_EQ(loaded.size(), 1u) << row.desc;
        EXPECT_EQ(loaded[0], "/models " + row.settings.decider.model) << row.desc;
    }
    std::unique_ptr<ChainJudge> broken =
        ChainJudge::from_config(settings(DeciderProvider::Local, "broken"), "/models", loading());
    EXPECT_EQ(broken->local_error(), "Model verification failed.");
}

TEST(ChainFromConfig, WithoutALoaderTheOnDeviceRoadIsUnavailable) {
    std::unique_ptr<ChainJudge> chain =
        ChainJudge::from_config(settings(DeciderProvider::Local, "zureduzirad-ed-a1"), "/models");
    EXPECT_EQ(chain->capabilities().label, "local:unavailable");
    const engine::JudgeAnswer answer = chain->judge(engine::JudgeRequest{});
    ASSERT_TRUE(std::holds_alternative<engine::JudgeError>(answer));
    EXPECT_EQ(std::get<engine::JudgeError>(answer).message, "on-device judging is not available in this build");
    EXPECT_EQ(chain->last_outcome().code, "local_unavailable");
}

TEST(ChainFromConfig, PairedSeatGoesThroughTheHousehold) {
    const struct {
        const char* desc;
        DeciderProvider provider;
        std::optional<bool> delivered;
        bool on_device;
        std::string decider_id;
    } rows[] = {
        {"on-device, no policy", DeciderProvider::Local, std::nullopt, false, "omba:vintora-1.1-decision"},
        {"on-device, not delivered", DeciderProvider::Local, false, false, "omba:vintora-1.1-decision"},
        {"on-device, delivered", DeciderProvider::Local, true, true, ""},
        {"off the device, not delivered", DeciderProvider::Custom, false, false, "omba:vintora-1.1-decision"},
        {"off the device, delivered", DeciderProvider::Custom, true, false, "custom:m-7"},
    };
    for (const auto& row : rows) {
        config::DuvireConfig c =
            settings(row.provider, row.provider == DeciderProvider::Local ? "zureduzirad-ed-a1" : "m-7");
        c.seat = config::SeatConfig{"https://backend.test", "seat-1", "token-1", "Garden"};
        if (row.delivered) {
            c.cloud_policy = config::CloudPolicyMeta{};
            c.cloud_policy->decider_delivered = *row.delivered;
        }
        std::unique_ptr<ChainJudge> chain = ChainJudge::from_config(c, "/models", loading());
        EXPECT_EQ(chain->on_device(), row.on_device) << row.desc;
        if (row.on_device)
            continue;
        ASSERT_NE(chain->decider(), nullptr) << row.desc << ": " << chain->decider_error().value_or("");
        EXPECT_TRUE(chain->decider()->is_relayed()) << row.desc;
        EXPECT_EQ(chain->decider()->config().id(), row.decider_id) << row.desc;
        EXPECT_EQ(chain->decider()->config().api_key, "") << row.desc;
    }
}

TEST(ChainFromConfig, DeciderAndLanguageModel) {
    config::DuvireConfig c = settings(DeciderProvider::Vintora);
    c.llm = own_model(true);
    c.llm_mode = config::LlmMode::Off;
    std::unique_ptr<ChainJudge> off = ChainJudge::from_config(c, "/models");
    ASSERT_NE(off->decider(), nullptr);
    EXPECT_FALSE(off->decider()->is_relayed());
    EXPECT_EQ(off->llm(), nullptr) << "the model is only asked in unsure mode";
    EXPECT_EQ(off->capabilities().label, "vintora:vintora-1.1-decision");
    EXPECT_EQ(off->decider_error(), std::nullopt);

    c.llm_mode = config::LlmMode::Unsure;
    std::unique_ptr<ChainJudge> unsure = ChainJudge::from_config(c, "/models");
    ASSERT_NE(unsure->llm(), nullptr);
    EXPECT_TRUE(unsure->llm()->config().allow_message);
    EXPECT_EQ(unsure->capabilities().label, "vintora:vintora-1.1-decision+" + unsure->llm()->capabilities().label);
    EXPECT_FALSE(unsure->capabilities().on_device);

    const struct {
        const char* desc;
        bool own;
        bool settings;
        bool expected;
    } messages[] = {{"both allow", true, true, true},
                    {"the setting forbids", true, false, false},
                    {"the model's own forbids", false, true, false}};
    for (const auto& row : messages) {
        c.llm = own_model(row.own);
        c.allow_message = row.settings;
        EXPECT_EQ(ChainJudge::from_config(c, "/models")->llm()->config().allow_message, row.expected) << row.desc;
    }

    c.llm->api_key = "";
    EXPECT_EQ(ChainJudge::from_config(c, "/models")->llm(), nullptr) << "a model that does not build is left out";
}

TEST(ChainFromConfig, DeciderBuildErrorIsTheFailureText) {
    config::DuvireConfig c = settings(DeciderProvider::Custom, "m");
    c.decider.endpoint = "";
    std::unique_ptr<ChainJudge> chain = ChainJudge::from_config(c, "/models");
    EXPECT_EQ(chain->decider(), nullptr);
    ASSERT_TRUE(chain->decider_error().has_value());
    EXPECT_EQ(chain->capabilities().label, "none");
    const engine::JudgeAnswer answer = chain->judge(engine::JudgeRequest{});
    ASSERT_TRUE(std::holds_alternative<engine::JudgeError>(answer));
    EXPECT_EQ(std::get<engine::JudgeError>(answer).message, *chain->decider_error());
    EXPECT_EQ(chain->last_outcome().code, "unconfigured");
}

TEST(ChainJudgeNew, EmptyChain) {
    ChainJudge chain(nullptr, nullptr);
    EXPECT_EQ(chain.decider_error(), "the decider is not configured");
    EXPECT_EQ(chain.capabilities().label, "none");
    EXPECT_EQ(chain.last_outcome(), ChainOutcome{});
}

// Table B's on-device rows, judged through a scripted local judge.
TEST(ChainOnDevice, RoutesAndFailures) {
    auto local = std::make_unique<ScriptedLocal>("mirel-1.5-2b", true);
    ScriptedLocal* script = local.get();
    script->script.push_back(RoutedJudgment{{"Close the feed.", "n", engine::JudgeAction::Cover}, "image + text"});
    script->script.push_back(RoutedJudgment{{"", "", engine::JudgeAction::None}, "checking text"});
    script->script.push_back(Error("Local image check failed."));
    ChainJudge chain(Result<std::unique_ptr<OnDeviceJudge>>(std::unique_ptr<OnDeviceJudge>(std::move(local))));
    EXPECT_EQ(chain.capabilities().label, "local:adaptive");
    ASSERT_NE(chain.text_worker(), nullptr);

    const struct {
        const char* desc;
        std::string message;
        ChainOutcome outcome;
    } rows[] = {
        {"image and text", "Close the feed.", {0, true, "local", "image + text", std::nullopt, std::nullopt}},
        {"text still running", "", {0, true, "local", "checking text", std::nullopt, std::nullopt}},
        {"judging fails", "error", {0, false, "none", "error", "Local image check failed.", "local_unavailable"}},
    };
    for (const auto& row : rows) {
        const engine::JudgeAnswer answer = chain.judge(engine::JudgeRequest{});
        if (const auto* j = std::get_if<engine::Judgment>(&answer))
            EXPECT_EQ(j->message, row.message) << row.desc;
        else
            EXPECT_EQ("error", row.message) << row.desc << ": " << std::get<engine::JudgeError>(answer).message;
        ChainOutcome outcome = chain.last_outcome();
        EXPECT_GT(outcome.at_ms, 0) << row.desc;
        outcome.at_ms = 0;
        EXPECT_EQ(outcome, row.outcome) << row.desc;
    }
    EXPECT_EQ(script->asked, 3);
}

TEST(ChainOnDevice, UnavailableFailsWithTheLoadError) {
    ChainJudge chain(Result<std::unique_ptr<OnDeviceJudge>>(Error("Model verification failed.")));
    EXPECT_EQ(chain.capabilities().label, "local:unavailable");
    EXPECT_TRUE(chain.capabilities().on_device);
    EXPECT_EQ(chain.text_worker(), nullptr);
    const engine::JudgeAnswer answer = chain.judge(engine::JudgeRequest{});
    ASSERT_TRUE(std::holds_alternative<engine::JudgeError>(answer));
    EXPECT_EQ(std::get<engine::JudgeError>(answer).message, "Model verification failed.");
    EXPECT_EQ(chain.last_outcome().code, "local_unavailable");
    EXPECT_EQ(chain.last_outcome().by, "none");
}

} // namespace
} // namespace omba::judge
