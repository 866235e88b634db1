#pragma once

// What the Duvire knows about language-model providers. The table is the one
// the request builders will also read (dialect, base address); the settings
// code only asks for the label, whether a key is needed and whether an
// address can be formed.

#include <optional>
#include <span>
#include <string_view>

namespace omba::config {

struct ProviderPreset {
    std::string_view id;            // the `provider` word of a language-model setting
    std::string_view label;         // display name, used in validation texts
    std::string_view base_url;      // API base address without a final "/"; "" for custom
    std::string_view default_model; // a model name for the provider; "" for custom
    bool openai_compatible;         // chat-completions dialect; false: the Messages API
    bool needs_key;                 // a request needs the person's key
};

/// The nine presets, in table order.
std::span<const ProviderPreset> provider_presets();

/// The preset whose id equals `id` exactly (case and spaces count).
const ProviderPreset* preset_by_id(std::string_view id);

/// The entry used for a provider word no preset has.
const ProviderPreset& custom_preset();

/// Base addresses of the decision services the decider talks to directly.
inline constexpr std::string_view kVintoraInferenceBase = "https://inference.vintora.ai/vintora-1-decision/v1";
inline constexpr std::string_view kOpenRouterDecisionsUrl = "https://openrouter.ai/api/alpha/decisions";

} // namespace omba::config
