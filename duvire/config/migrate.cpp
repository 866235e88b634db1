#include "duvire/config/migrate.h"

#include <algorithm>
#include <limits>

#include "base/json/json.h"

namespace omba::config {

namespace {

using json::Value;

// A member's value when the member is present and not null; nothing when
// `parent` is not an object.
const Value* entry(const Value* parent, std::string_view key) {
    if (parent == nullptr || !parent->is_object())
        return nullptr;
    const Value* found = parent->as_object().find(key);
    return found != nullptr && !found->is_null() ? found : nullptr;
}

std::optional<bool> boolean(const Value* parent, std::string_view key) {
    const Value* v = entry(parent, key);
    return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
}

const std::string* string(const Value* parent, std::string_view key) {
    const Value* v = entry(parent, key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Only a JSON integer of 0 or more: no fraction, no exponent, no sign.
std::optional<uint64_t> unsigned_integer(const Value* parent, std::string_view key) {
    const Value* v = entry(parent, key);
    return v != nullptr && v->type() == Value::Type::Unsigned ? std::optional<uint64_t>(v->as_unsigned())
                                                               : std::nullopt;
}

std::optional<int64_t> signed_integer(const Value* parent, std::string_view key) {
    const Value* v = entry(parent, key);
    if (v == nullptr)
        return std::nullopt;
    if (v->type() == Value::Type::Signed)
        return v->as_signed();
    if (v->type() == Value::Type::Unsigned && v->as_unsigned() <= uint64_t(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(v->as_unsigned());
    return std::nullopt;
}

template <class T>
std::optional<T> record(const Value* parent, std::string_view key) {
    const Value* v = entry(parent, key);
    if (v == nullptr)
        return std::nullopt;
    Result<T> read = json::read_value<T>(*v);
    return read.ok() ? std::optional<T>(std::move(read).value()) : std::nullopt;
}

void plain_keys(const Value& root, DuvireConfig& config) {
    const Value* r = &root;
    config.setup_complete = boolean(r, "setup_complete").value_or(false);
    if (const std::string* intention = string(r, "intention"))
        config.intention = *intention;
    if (const std::string* word = string(r, "strictness"))
        config.strictness = parse_firmness(*word).value_or(Firmness::Firm);
    config.allow_message = boolean(r, "allow_message").value_or(true);
    config.capture_keystrokes = boolean(r, "capture_keystrokes").value_or(false);
    config.a11y_text = boolean(r, "a11y_text").value_or(true);
    config.a11y_live = boolean(r, "a11y_live").value_or(true);
    if (const std::string* word = string(r, "data_collection"))
        config.data_collection = parse_data_collection(*word).value_or(DataCollection::Interventions);
    if (std::optional<uint64_t> secs = unsigned_integer(r, "interval_secs"))
        config.cadence.screen_check_secs = std::clamp<uint64_t>(*secs, 1, 3600);
    config.cadence.screen_check = boolean(r, "screen_check_enabled").value_or(true);
    if (std::optional<uint64_t> secs = unsigned_integer(r, "lock_base_secs"))
        config.ladder.lock_base_secs = *secs;
    if (std::optional<uint64_t> secs = unsigned_integer(r, "cooldown_secs"))
        config.ladder.cooldown_secs = *secs;
    config.sites = record<SiteRules>(r, "sites").value_or(SiteRules{});
    config.access = record<access::AccessSettings>(r, "access").value_or(access::AccessSettings{});
    config.password = record<access::PasswordRecord>(r, "password");
    config.sentence = record<access::PasswordRecord>(r, "sentence");
    if (const std::string* text = string(r, "sentence_text"))
        config.sentence_text = *text;
    config.seat = record<SeatConfig>(r, "seat");
}

// The old "byok" setting, with the root's judging keys folded in where the
// setting has no member of that name (not even a null one).
std::optional<ByokConfig> language_model(const Value& root) {
    const Value* byok = entry(&root, "byok");
    if (byok == nullptr)
        return std::nullopt;
    Value amended = *byok;
    if (amended.is_object()) {
        static constexpr std::pair<std::string_view, std::string_view> kFolded[] = {
            {"judge_output", "output"},         {"judge_memory", "memory"},
            {"chat_max_turns", "chat_max_turns"}, {"chat_keep_turns", "chat_keep_turns"},
            {"chat_image_turns", "chat_image_turns"}, {"image_width", "image_width"},
            {"allow_message", "allow_message"},
        };
        json::Object& members = amended.as_object();
        for (const auto& [root_key, member] : kFolded) {
            const Value* value = entry(&root, root_key);
            if (value != nullptr && members.find(member) == nullptr)
                members.set(std::string(member), *value);
        }
    }
    Result<ByokConfig> read = json::read_value<ByokConfig>(amended);
    return read.ok() ? std::optional<ByokConfig>(std::move(read).value()) : std::nullopt;
}

// The old "jev" decision service: answers whether its mode was "solo".
bool decision_service(const Value& root, DuvireConfig& config) {
    const Value* jev = entry(&root, "jev");
    if (jev == nullptr)
        return false;
    const std::string* mode_text = string(jev, "mode");
    const std::string_view mode = mode_text != nullptr ? std::string_view(*mode_text) : "tervalon";
    const std::string* model = string(jev, "model");
    const std::string* endpoint = string(jev, "endpoint");
    const std::string* key = string(jev, "api_key");

    DeciderConfig decider;
    decider.model = model != nullptr ? *model : "";
    decider.api_key = key != nullptr ? *key : "";
    decider.send_screenshot = false;
    if (mode == "custom" || mode == "openrouter") {
        decider.provider = mode == "custom" ? DeciderProvider::Custom : DeciderProvider::OpenRouter;
        decider.endpoint = endpoint != nullptr ? *endpoint : "";
    } else {
        decider.provider = DeciderProvider::Custom;
        decider.endpoint = endpoint != nullptr ? *endpoint : std::string(kLegacyFastDeciderUrl);
    }
    config.decider = std::move(decider);
    if (std::optional<uint64_t> ms = unsigned_integer(jev, "interval_ms"))
        config.cadence.text_check_ms = std::clamp<uint64_t>(*ms, 250, 60000);
    return mode == "solo";
}

std::optional<CloudPolicyMeta> household_policy(const Value& root) {
    const Value* policy = entry(&root, "cloud_policy");
    if (policy == nullptr)
        return std::nullopt;
    CloudPolicyMeta meta;
    meta.version = 0;
    meta.applied_at_ms = signed_integer(policy, "applied_at_ms");
    meta.allow_local_pause = boolean(policy, "allow_local_pause").value_or(false);
    meta.decider_key_from_cloud = boolean(&root, "jev_key_from_cloud").value_or(false);
    meta.llm_key_from_cloud = boolean(&root, "byok_key_from_cloud").value_or(false);
    meta.decider_delivered = entry(policy, "fast_judge") != nullptr;
    meta.llm_delivered = entry(policy, "judge") != nullptr;
    return meta;
}

DuvireConfig from_legacy(const Value& root) {
    DuvireConfig config = DuvireConfig::defaults();
    if (!root.is_object())
        return config;
    plain_keys(root, config);
    config.llm = language_model(root);
    const bool solo = decision_service(root, config);

    const std::string* source_text = string(&root, "judge_source");
    const std::string_view source = source_text != nullptr ? std::string_view(*source_text) : "classifier";
    if (source == "byok")
        config.llm_mode = LlmMode::Unsure;
    else if (source == "jev")
        config.llm_mode = config.llm && !solo ? LlmMode::Unsure : LlmMode::Off;
    else
        config.llm_mode = LlmMode::Off;

    config.cloud_policy = household_policy(root);
    return config;
}

void empty_member(Value& root, std::string_view parent, std::string_view key) {
    if (!root.is_object())
        return;
    Value* holder = root.as_object().find(parent);
    if (holder == nullptr || !holder->is_object())
        return;
    if (Value* secret = holder->as_object().find(key))
        *secret = Value("");
}

} // namespace

Migration migrate(Value value) {
    const std::optional<uint64_t> version = unsigned_integer(&value, "version");
    if (version && *version > 0) {
        Result<DuvireConfig> read = json::read_value<DuvireConfig>(value);
        if (!read)
            return Migration{DuvireConfig::defaults(), false, true};
        return Migration{std::move(read).value(), false, false};
    }
    return Migration{from_legacy(value), true, false};
}

Value without_legacy_secrets(Value value) {
    empty_member(value, "jev", "api_key");
    empty_member(value, "byok", "api_key");
    empty_member(value, "seat", "device_token");
    return value;
}

} // namespace omba::config
