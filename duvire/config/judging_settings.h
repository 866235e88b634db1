#pragma once

// The decision-service and language-model settings that the settings record
// embeds. Their use in requests belongs to cloud judging; this is the part
// the settings code relies on: the records, their JSON forms, and whether a
// setting can be used.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/result.h"
#include "duvire/config/vocabulary.h"

namespace omba::config {

enum class OutputStyle : uint8_t { Json, Tools };
enum class Thinking : uint8_t { Off, Low, Medium, High };
enum class Memory : uint8_t { Timeline, Chat };

/// The model a decider record names when it names none.
inline constexpr std::string_view kDefaultDeciderModel = "vintora-1.1-decision";

struct DeciderConfig {
    DeciderProvider provider = DeciderProvider::Vintora;
    std::string model{kDefaultDeciderModel};
    std::string endpoint; // "" means the provider's own
    std::string api_key;  // secret; "" means none
    bool send_screenshot = true;

    static DeciderConfig defaults() { return {}; }

    /// The effective model: trimmed, the older "vintora-1.1-decide" renamed,
    /// a blank model replaced by the provider's default.
    std::string model_id() const;
    /// The address decider requests go to, or why there is none.
    [[nodiscard]] Result<std::string> url() const;
    /// Whether direct requests can be made with this setting, and if not why.
    [[nodiscard]] Status validate() const;
    /// `validate` succeeds; its text is dropped.
    bool configured() const { return validate().ok(); }
    /// The judge id shown in traces and status: "local:images" or
    /// "local:adaptive" on the device, else "{provider}:{model_id}".
    std::string id() const;
    /// Where the service lists its models (the connection test asks it), or
    /// none (OpenRouter, or no usable address).
    std::optional<std::string> models_url() const;

    bool operator==(const DeciderConfig&) const = default;
};

/// The person's own language model, reached with the person's own key.
struct ByokConfig {
    std::string provider; // a preset id; any other text is a custom OpenAI-compatible provider
    std::string model;
    std::string api_key;  // secret; blank means none
    std::string endpoint; // blank means the preset's base address
    OutputStyle output = OutputStyle::Json;
    Thinking thinking = Thinking::Off;
    Memory memory = Memory::Timeline;
    uint8_t chat_max_turns = 10;
    uint8_t chat_keep_turns = 3;
    uint8_t chat_image_turns = 1;
    uint16_t image_width = 768;
    bool allow_message = true;

    /// The request address, or "provider endpoint is not configured".
    [[nodiscard]] Result<std::string> url() const;
    /// Success when the setting can be used; else the person-facing reason.
    [[nodiscard]] Status validate() const;

    /// The "config" argument of the language-model connection test, in
    /// object or positional form; the reader's text when it does not read.
    [[nodiscard]] static Result<ByokConfig> from_command(const json::Value& payload);

    bool operator==(const ByokConfig&) const = default;
};

/// A provider word as a household policy gives it: trimmed, ASCII letters
/// lower-cased, then one of the five words; none otherwise.
std::optional<DeciderProvider> parse_decider_provider(std::string_view word);

namespace decide {
/// The model a decider record takes when it names none.
constexpr std::string_view default_model() { return kDefaultDeciderModel; }

/// A decider base address joined with the decision path "/orvandine", unless
/// it already ends in it or in "/decisions".
std::string join_orvandine(std::string_view base);
} // namespace decide

} // namespace omba::config

namespace omba::json {

template <>
struct Enum<config::OutputStyle> {
    static constexpr std::string_view name = "OutputStyle";
    static constexpr std::array<std::string_view, 2> words{"json", "tools"};
};
template <>
struct Enum<config::Thinking> {
    static constexpr std::string_view name = "Thinking";
    static constexpr std::array<std::string_view, 4> words{"off", "low", "medium", "high"};
};
template <>
struct Enum<config::Memory> {
    static constexpr std::string_view name = "Memory";
    static constexpr std::array<std::string_view, 2> words{"timeline", "chat"};
};

template <>
struct Record<config::DeciderConfig> {
    using D = config::DeciderConfig;
    static constexpr std::string_view name = "DeciderConfig";
    static constexpr auto members =
        json::members(defaulted("provider", &D::provider), defaulted("model", &D::model),
                      defaulted("endpoint", &D::endpoint), defaulted("api_key", &D::api_key),
                      defaulted("send_screenshot", &D::send_screenshot));
};

template <>
struct Record<config::ByokConfig> {
    using B = config::ByokConfig;
    static constexpr std::string_view name = "ByokConfig";
    static constexpr auto members = json::members(
        required("provider", &B::provider), required("model", &B::model), defaulted("api_key", &B::api_key),
        defaulted("endpoint", &B::endpoint), defaulted("output", &B::output), defaulted("thinking", &B::thinking),
        defaulted("memory", &B::memory), defaulted("chat_max_turns", &B::chat_max_turns),
        defaulted("chat_keep_turns", &B::chat_keep_turns), defaulted("chat_image_turns", &B::chat_image_turns),
        defaulted("image_width", &B::image_width), defaulted("allow_message", &B::allow_message));
};

} // namespace omba::json
