#include "duvire/config/patch.h"

#include <fmt/format.h>

#include "base/text/white_space.h"

namespace omba::config {

namespace {

constexpr std::string_view kCommand = "duvire_config_set";
constexpr std::string_view kArgument = "patch";

Error invalid_args(std::string_view why) {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", kArgument, kCommand, why));
}

template <class T> void set_if(std::optional<T>& from, T& to) {
    if (from)
        to = std::move(*from);
}

// A key stays with its provider and its address: the view sends keys blank,
// so a setting sent back unchanged keeps its key, but one pointed at another
// endpoint starts without it.
bool same_destination(std::string_view stored_endpoint, std::string_view patch_endpoint) {
    return text::trim(stored_endpoint) == text::trim(patch_endpoint);
}

void apply_decider(DeciderConfig patch, DeciderConfig& stored) {
    if (text::is_blank(patch.api_key) && patch.provider == stored.provider &&
        same_destination(stored.endpoint, patch.endpoint))
        patch.api_key = stored.api_key;
    patch.api_key = std::string(text::trim(patch.api_key));
    stored = std::move(patch);
}

void apply_llm(LlmChange change, std::optional<ByokConfig>& stored) {
    switch (change.kind) {
    case LlmChange::Kind::Absent:
        return;
    case LlmChange::Kind::Cleared:
        stored.reset();
        return;
    case LlmChange::Kind::Set:
        break;
    }
    ByokConfig& patch = change.setting;
    if (text::is_blank(patch.api_key) && stored && stored->provider == patch.provider &&
        same_destination(stored->endpoint, patch.endpoint))
        patch.api_key = stored->api_key;
    stored = std::move(patch);
}

} // namespace

void ConfigPatch::apply(DuvireConfig& config) && {
    set_if(setup_complete, config.setup_complete);
    if (intention)
        config.intention = std::string(text::trim(*intention));
    set_if(strictness, config.strictness);
    if (decider)
        apply_decider(std::move(*decider), config.decider);
    apply_llm(std::move(llm), config.llm);
    set_if(llm_mode, config.llm_mode);
    set_if(cadence, config.cadence);
    set_if(ladder, config.ladder);
    set_if(allow_message, config.allow_message);
    set_if(capture_keystrokes, config.capture_keystrokes);
    set_if(sites, config.sites);
    set_if(protection, config.protection);
    set_if(data_collection, config.data_collection);
    set_if(a11y_text, config.a11y_text);
    set_if(a11y_live, config.a11y_live);
    set_if(battery_saver, config.battery_saver);
    // device_package is the caller's to check; the record has no place for it.
}

Result<ConfigPatch> ConfigPatch::from_command(const json::Value& payload) {
    const json::Value* patch = payload.is_object() ? payload.find(kArgument) : nullptr;
    if (patch == nullptr)
        return invalid_args(fmt::format("command {} missing required key {}", kCommand, kArgument));
    Result<ConfigPatch> read = json::read_value<ConfigPatch>(*patch);
    if (!read.ok())
        return invalid_args(read.error().message);
    return read;
}

} // namespace omba::config
