#include "duvire/config/provider_presets.h"

#include <array>

namespace omba::config {

namespace {

constexpr std::array<ProviderPreset, 9> kPresets{{
    {"anthropic", "Anthropic (Claude)", "https://api.anthropic.com", "claude-haiku-4-5", false, true},
    {"openai", "OpenAI", "https://api.openai.com/v1", "gpt-4o-mini", true, true},
    {"gemini", "Google Gemini", "https://generativelanguage.googleapis.com/v1beta/openai", "gemini-flash-latest", true,
     true},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "google/gemini-3.1-flash-lite-preview", true, true},
    {"groq", "Groq", "https://api.groq.com/openai/v1", "llama-4-scout-17b-16e-instruct", true, true},
    {"mistral", "Mistral", "https://api.mistral.ai/v1", "pixtral-12b-latest", true, true},
    {"ollama", "Ollama (local)", "http://localhost:11434/v1", "llava", true, false},
    {"llamacpp", "llama.cpp server (local)", "http://localhost:8080/v1", "default", true, false},
    {"custom", "Custom (OpenAI-compatible)", "", "", true, false},
}};

} // namespace

std::span<const ProviderPreset> provider_presets() { return kPresets; }

const ProviderPreset* preset_by_id(std::string_view id) {
    for (const ProviderPreset& preset : kPresets)
        if (preset.id == id)
            return &preset;
    return nullptr;
}

const ProviderPreset& custom_preset() { return kPresets.back(); }

} // namespace omba::config
