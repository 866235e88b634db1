#pragma once

// The Duvire's judge: decides who answers a screen. Either the on-device
// judge, or the decision service (direct or through the household relay),
// followed by the person's own language model when the service is unsure,
// too weak, unreadable or failing. Every call leaves a `ChainOutcome` and
// writes judge-trace steps and route records.
//
// A chain does not change after it is built except its outcome and its hold
// (and the language model's chat state); a settings change builds a new one.
// It is shared between the monitor thread and command handlers.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/thread/thread.h"
#include "duvire/config/duvire_config.h"
#include "duvire/judge/chain_outcome.h"
#include "duvire/judge/on_device.h"
#include "engine/judge.h"
#include "inference/byok_judge.h"
#include "inference/decider_client.h"
#include "inference/llm_hold.h"

namespace omba::judge {

/// What building a chain from the settings may be given besides them.
struct ChainOptions {
    /// Loads the on-device judge; empty while this build has none, which
    /// leaves an on-device choice unavailable.
    OnDeviceLoader on_device;
    inference::DeciderOptions decider;
    inference::ByokOptions llm;
    inference::HoldOptions hold;
};

class ChainJudge {
public:
    /// A remote chain of the given judges; without a decider its
    /// `decider_error` is "the decider is not configured".
    ChainJudge(std::unique_ptr<inference::DeciderClient> decider, std::unique_ptr<inference::ByokJudge> llm,
               inference::HoldOptions hold = {});
    /// An on-device chain: the loaded judge, or the load error's text.
    explicit ChainJudge(Result<std::unique_ptr<OnDeviceJudge>> local);

    /// The chain for the settings; `models` is the folder of the model files.
    static std::unique_ptr<ChainJudge> from_config(const config::DuvireConfig& settings,
                                                   const std::filesystem::path& models,
                                                   const ChainOptions& options = {});

    engine::JudgeCapabilities capabilities() const;
    engine::JudgeAnswer judge(const engine::JudgeRequest& request);

    /// A copy of the last outcome; the empty one when its lock is poisoned.
    ChainOutcome last_outcome() const;
    /// Replaces the outcome, stamped with the current time; nothing when its
    /// lock is poisoned.
    void set(bool answered, std::string_view by, std::string_view route, std::optional<std::string> error,
             std::optional<std::string> code);
    /// Records the failure (by "none", route "error") and returns it.
    engine::JudgeError fail(std::string message, std::optional<std::string> code);
    /// The language-model step for the request with the trigger text.
    engine::JudgeAnswer ask_llm(const engine::JudgeRequest& request, std::string_view trigger);

    /// Whether the chain judges on the device (available or not).
    bool on_device() const { return !std::holds_alternative<std::monostate>(m_local); }
    /// The on-device judge; null for a remote chain or an unavailable one.
    OnDeviceJudge* local() const;
    /// Why the on-device judge is unavailable; none otherwise.
    std::optional<std::string> local_error() const;
    /// The on-device text worker, when the chain holds one.
    TextWorker* text_worker() const;
    const inference::DeciderClient* decider() const { return m_decider.get(); }
    const std::optional<std::string>& decider_error() const { return m_decider_error; }
    const inference::ByokJudge* llm() const { return m_llm.get(); }

    ChainJudge(const ChainJudge&) = delete;
    ChainJudge& operator=(const ChainJudge&) = delete;

    /// Marks the outcome lock poisoned, as a holder that failed would (tests).
    void poison_outcome_for_test();

private:
    struct Unavailable {
        std::string error; // the load error's text
    };
    using Local = std::variant<std::monostate, Unavailable, std::unique_ptr<OnDeviceJudge>>;

    engine::JudgeAnswer judge_on_device(const engine::JudgeRequest& request);
    engine::JudgeAnswer judge_remote(const engine::JudgeRequest& request);

    Local m_local;                                       // fixed after construction
    std::unique_ptr<inference::DeciderClient> m_decider; // guards its own state
    std::optional<std::string> m_decider_error;          // why there is no decider
    std::unique_ptr<inference::ByokJudge> m_llm;         // guards its own state
    std::array<double, 2> m_decide_thresholds{0.7, 0.75};
    inference::LlmHold m_hold;                          // guards its own state
    mutable thread::Poisonable<ChainOutcome> m_outcome; // held only to copy or replace
};

static_assert(engine::Judge<ChainJudge>);

} // namespace omba::judge
