#include "duvire/config/judging_settings.h"

#include "base/text/case_mapping.h"
#include "base/text/white_space.h"
#include "duvire/config/provider_presets.h"

namespace omba::config {

namespace {

constexpr std::string_view kOmbaThroughHousehold =
    "Omba's included decision model runs through a household's Omba account: connect this device to a household, or "
    "choose Vintora and add a key";

// The on-device image-safety classifier's model id.
constexpr std::string_view kLocalImageModel = "zureduzirad-ed-a1";

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view default_model_of(DeciderProvider provider) {
    switch (provider) {
    case DeciderProvider::Local: return kLocalImageModel;
    case DeciderProvider::OpenRouter: return "liquid/d1-ultra";
    case DeciderProvider::Vintora:
    case DeciderProvider::Omba:
    case DeciderProvider::Custom: break;
    }
    return kDefaultDeciderModel;
}

// A vintora or custom endpoint must name its scheme in lower case.
Result<std::string> http_endpoint(std::string_view endpoint) {
    if (endpoint.starts_with("https://") || endpoint.starts_with("http://"))
        return decide::join_orvandine(endpoint);
    return Error("the decider endpoint is not an http(s) URL: " + std::string(endpoint));
}

} // namespace

std::optional<DeciderProvider> parse_decider_provider(std::string_view word) {
    const std::string_view trimmed = text::trim(word);
    if (trimmed.empty())
        return std::nullopt;
    return json::enum_from_word<DeciderProvider>(text::to_ascii_lower(trimmed));
}

std::string decide::join_orvandine(std::string_view base) {
    const std::string_view trimmed = without_trailing_slashes(text::trim(base));
    if (ends_with(trimmed, "/orvandine") || ends_with(trimmed, "/decisions"))
        return std::string(trimmed);
    return std::string(trimmed) + "/orvandine";
}

std::string DeciderConfig::model_id() const {
    const std::string_view trimmed = text::trim(model);
    if (trimmed == "vintora-1.1-decide")
        return std::string(kDefaultDeciderModel);
    if (trimmed.empty())
        return std::string(default_model_of(provider));
    return std::string(trimmed);
}

Result<std::string> DeciderConfig::url() const {
    const std::string_view trimmed = text::trim(endpoint);
    switch (provider) {
    case DeciderProvider::Local: return Error("the on-device model has no network endpoint");
    case DeciderProvider::Omba: return Error(std::string(kOmbaThroughHousehold));
    case DeciderProvider::OpenRouter:
        return trimmed.empty() ? std::string(kOpenRouterDecisionsUrl) : std::string(trimmed);
    case DeciderProvider::Vintora:
        if (trimmed.empty())
            return decide::join_orvandine(kVintoraInferenceBase);
        return http_endpoint(trimmed);
    case DeciderProvider::Custom:
        if (trimmed.empty())
            return Error("a custom decider needs an endpoint URL");
        return http_endpoint(trimmed);
    }
    return Error("the on-device model has no network endpoint");
}

std::string DeciderConfig::id() const {
    const std::string model = model_id();
    if (provider == DeciderProvider::Local)
        return model == kLocalImageModel ? "local:images" : "local:adaptive";
    return std::string(json::enum_word(provider)) + ":" + model;
}

std::optional<std::string> DeciderConfig::models_url() const {
    if (provider == DeciderProvider::OpenRouter)
        return std::nullopt;
    Result<std::string> decisions = url();
    if (!decisions.ok())
        return std::nullopt;
    std::string_view base = *decisions;
    while (ends_with(base, "/orvandine"))
        base.remove_suffix(std::string_view("/orvandine").size());
    return std::string(base) + "/models";
}

Status DeciderConfig::validate() const {
    if (provider == DeciderProvider::Omba)
        return Error(std::string(kOmbaThroughHousehold));
    if (text::is_blank(api_key))
        return Error("the decider has no API key");
    OMBA_TRY(url());
    return ok();
}

Result<std::string> ByokConfig::url() const {
    const ProviderPreset* preset = preset_by_id(provider);
    const bool openai_compatible = preset == nullptr || preset->openai_compatible;
    std::string base;
    const std::string_view trimmed = text::trim(endpoint);
    if (!trimmed.empty()) {
        base = without_trailing_slashes(trimmed);
        if (base.empty())
            return Error("provider endpoint is not configured");
    } else if (preset != nullptr && !preset->base_url.empty()) {
        base = preset->base_url;
    } else {
        return Error("provider endpoint is not configured");
    }
    return base + (openai_compatible ? "/chat/completions" : "/v1/messages");
}

Result<ByokConfig> ByokConfig::from_command(const json::Value& payload) {
    const json::Value* config = payload.find("config");
    return json::read_value<ByokConfig>(config != nullptr ? *config : json::Value());
}

Status ByokConfig::validate() const {
    const ProviderPreset* found = preset_by_id(provider);
    const ProviderPreset& preset = found != nullptr ? *found : custom_preset();
    if (text::is_blank(model))
        return Error("a model name is required");
    if (preset.needs_key && text::is_blank(api_key))
        return Error(std::string(preset.label) + " requires an API key");
    OMBA_TRY(url());
    return ok();
}

} // namespace omba::config
