#pragma once

// The decision service's client: direct with the person's key, or relayed
// through the household backend's "decide:relay" action with the device's
// seat credential. It holds itself back after rate limits and refused
// credentials, makes one complete judgement call with its trace record,
// and runs the connection test.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/http/client.h"
#include "base/json/value.h"
#include "base/result.h"
#include "base/thread/thread.h"
#include "duvire/config/judging_settings.h"
#include "engine/judge.h"
#include "inference/decide_answers.h"
#include "inference/decide_request.h"
#include "inference/steady.h"

namespace omba::inference {

/// A decider call that failed; its display text is what the person and the
/// trace see, its reason id what the judge chain reports.
struct DecideError {
    enum class Kind : uint8_t {
        Unconfigured,
        InvalidApiKey,
        InsufficientQuota,
        RateLimited,
        Rejected,
        Unreachable,
        Malformed
    };
    Kind kind = Kind::Unconfigured;
    std::string text;     ///< Unconfigured, Rejected, Unreachable, Malformed
    uint64_t seconds = 0; ///< RateLimited
    uint16_t status = 0;  ///< Rejected

    std::string display() const;
    std::string_view reason_id() const;
    bool operator==(const DecideError&) const = default;
};

/// The household seat's credential for the relay; the token is a secret.
struct DeciderRelay {
    std::string server;
    std::string seat_id;
    std::string device_token;

    /// "{server}/api/action" for an http(s) address, trimmed and without
    /// trailing "/"; else "the device's Omba server address is missing".
    [[nodiscard]] static Result<std::string> action_url(std::string_view server);
};

/// The service's HTTP answer as the household backend hands it back.
struct HostAnswer {
    uint16_t status = 0;
    std::string body;
    std::optional<std::string> retry_after;
    bool operator==(const HostAnswer&) const = default;
};

/// One successful decider call.
struct Decided {
    Answers answers;
    decide::Route route;
    std::optional<engine::Judgment> judgment; ///< when the route settled the check
    uint64_t latency_ms = 0;
    uint64_t images = 0;
};

namespace decide_http {
json::Value relay_request(const DeciderRelay& relay, const json::Value& body);
/// The backend's answer read; `device_token` is taken out of every failure
/// text before the text is cut.
std::variant<HostAnswer, DecideError> relay_answer(std::string_view text, std::string_view device_token = {});
} // namespace decide_http

struct DeciderOptions {
    SteadyClock steady = steady_now_ms;
    size_t max_body_bytes = 4u << 20;
    /// A development run: the household relay may be plain http to this
    /// machine. Otherwise the device token goes over https only.
    bool development = false;
};

class DeciderClient {
public:
    /// A direct client with the 8-second time-out.
    [[nodiscard]] static std::variant<std::unique_ptr<DeciderClient>, DecideError> create(config::DeciderConfig config,
                                                                                          DeciderOptions options = {});
    /// A direct client; the setting must validate.
    [[nodiscard]] static std::variant<std::unique_ptr<DeciderClient>, DecideError>
    with_timeout(config::DeciderConfig config, int64_t timeout_ms, DeciderOptions options = {});
    /// A client through the household relay; the setting's key is dropped.
    [[nodiscard]] static std::variant<std::unique_ptr<DeciderClient>, DecideError>
    relayed(config::DeciderConfig config, DeciderRelay relay, DeciderOptions options = {});

    /// The attachments a request carries (see `decide::images`).
    static std::vector<decide::Attachment> images(const config::DeciderConfig& setting,
                                                  const engine::JudgeRequest& request) {
        return decide::images(setting, request);
    }

    /// The service's JSON answer, or why there is none.
    std::variant<json::Value, DecideError> post(const json::Value& body);
    /// Holds requests back for `duration_ms`; meanwhile they answer `error`,
    /// or the seconds left when there is none.
    void pause(int64_t duration_ms, std::optional<DecideError> error);
    std::variant<Decided, DecideError> decide(const engine::JudgeRequest& request, double none_threshold,
                                              double act_threshold);
    /// The connection test's report (sorted keys); never fails.
    json::Value probe();

    const config::DeciderConfig& config() const { return m_config; }
    bool is_relayed() const { return m_relay.has_value(); }

    DeciderClient(const DeciderClient&) = delete;
    DeciderClient& operator=(const DeciderClient&) = delete;

private:
    struct Pause {
        int64_t until = 0; // steady ms
        std::optional<DecideError> error;
    };

    DeciderClient(config::DeciderConfig config, std::optional<DeciderRelay> relay, int64_t timeout_ms,
                  DeciderOptions options);
    std::variant<json::Value, DecideError> evaluate(uint16_t status, const std::string& body,
                                                    std::optional<std::string_view> retry_after);
    std::variant<json::Value, DecideError> post_relayed(const json::Value& body);
    DecideError fail_and_pause(DecideError error, int64_t pause_ms);
    std::string scrubbed(std::string text) const;
    json::Value models_list();

    config::DeciderConfig m_config;                   // the key emptied for a relayed client
    std::optional<DeciderRelay> m_relay;              // present exactly for a relayed client
    DeciderOptions m_options;                         // clock and body cap
    http::Client m_client;                            // every request of this client, 8 s
    thread::Poisonable<std::optional<Pause>> m_pause; // read by every post, never across a request
};

} // namespace omba::inference
