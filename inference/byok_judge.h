#pragma once

// The judge that asks a large language model at the person's own provider,
// with the person's own key. It pauses itself after a rate limit, resends
// once without the reasoning settings when a provider refuses them, keeps a
// chat history in chat memory, and records every call in the judge trace.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/thread/thread.h"
#include "duvire/config/judging_settings.h"
#include "engine/judge.h"
#include "inference/byok_body.h"
#include "inference/byok_reply.h"
#include "base/http/client.h"
#include "inference/steady.h"

namespace omba::inference {

struct ByokOptions {
    SteadyClock steady = steady_now_ms;
    /// 90 s for the whole exchange, 30 s to connect.
    http::Limits limits{90000, 30000, 8u << 20};
};

class ByokJudge {
public:
    /// The judge for a setting, or the text of `ByokConfig::validate`.
    [[nodiscard]] static Result<std::unique_ptr<ByokJudge>> create(config::ByokConfig config, ByokOptions options = {});

    /// The label is the judge id; the judge is a model, not on the device.
    engine::JudgeCapabilities capabilities() const;
    engine::JudgeAnswer judge(const engine::JudgeRequest& request);
    /// The connection test: nothing when the model sees the test image and
    /// answers in the required form, else a text for the person.
    [[nodiscard]] Status ping();

    struct Exchange {
        Reply reply;
        Usage usage;
        uint64_t latency_ms = 0; ///< both posts when the reasoning settings were resent without
    };
    [[nodiscard]] Result<Exchange> reply(const json::Value& body);
    /// The reply document; sets the pause when the provider limits the rate.
    [[nodiscard]] Result<json::Value> post(const json::Value& body);

    /// "byok:{provider}:{model}:{output}:think-{thinking}:{memory}"
    const std::string& id() const { return m_id; }
    const config::ByokConfig& config() const { return m_config; }

    ByokJudge(const ByokJudge&) = delete;
    ByokJudge& operator=(const ByokJudge&) = delete;

private:
    struct ChatState {
        std::optional<uint64_t> last_seq; // highest timeline seq seen in any request
        std::vector<ChatTurn> turns;      // oldest first
    };

    ByokJudge(config::ByokConfig config, ByokOptions options);
    int64_t elapsed_since(int64_t start) const;
    std::string scrubbed(std::string text) const;
    void remember_turn(const Reply& reply, json::Value user_content);

    config::ByokConfig m_config;                               // validated
    std::string m_id;                                          // the judge id
    bool m_openai;                                             // the dialect
    ByokOptions m_options;                                     // clock and limits
    http::Client m_client;                                     // one for every request of this judge
    thread::Poisonable<std::optional<int64_t>> m_paused_until; // steady ms; no request before it
    thread::Poisonable<ChatState> m_chat;                      // chat memory only
    std::atomic<bool> m_thinking_rejected{false};              // reasoning keys left out from now on
};

namespace byok {

/// The connection test's context; `tools` for the tool-call answer style.
engine::JudgeContext probe_context(bool tools);
/// The connection test's image: white, a centred 96 × 96 red square.
engine::RawCapture probe_image();
json::Value probe_body(const config::ByokConfig& config, const Images& images);
/// Nothing when the model named the square's colour in the required form.
[[nodiscard]] Status probe_passed(bool tools, const Reply& reply);
/// Output tokens per second of an exchange, when both are known.
std::optional<double> tokens_per_second(std::optional<uint64_t> output_tokens, uint64_t latency_ms);

} // namespace byok

static_assert(engine::Judge<ByokJudge>);

} // namespace omba::inference
