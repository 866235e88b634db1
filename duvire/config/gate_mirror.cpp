#include "duvire/config/gate_mirror.h"

#include <algorithm>

#include "base/json/json.h"
#include "base/text/white_space.h"
#include "access/password_record.h"
#include "access/sentence.h"

namespace omba::config {

namespace {

constexpr size_t kMaxSchedules = 20;

bool in_range(const access::AccessSchedule& s) {
    return s.weekday >= -1 && s.weekday <= 6 && s.hour <= 23 && s.minute <= 59 && s.duration_mins >= 1 &&
           s.duration_mins <= 1440;
}

// Some way in remains besides the password: otherwise the password method
// is switched on, so the gate never ends up with no method at all.
void keep_a_method(DuvireConfig& config) {
    const access::AccessSettings& a = config.access;
    const bool usable = (a.password_enabled && config.password) || (a.sentence_enabled && config.sentence) ||
                        a.delayed_enabled || (a.scheduled_enabled && !a.schedules.empty());
    if (!usable)
        config.access.password_enabled = true;
}

} // namespace

access::AccessSettings sanitized(access::AccessSettings settings) {
    std::vector<access::AccessSchedule> kept;
    for (const access::AccessSchedule& schedule : settings.schedules)
        if (in_range(schedule) && kept.size() < kMaxSchedules)
            kept.push_back(schedule);
    settings.schedules = std::move(kept);
    settings.delay_mins = settings.delay_mins == 0 ? 120 : std::min<uint64_t>(settings.delay_mins, 43200);
    settings.window_mins = settings.window_mins == 0 ? 5 : std::min<uint64_t>(settings.window_mins, 1440);
    return settings;
}

Status apply_gate_change(DuvireConfig& config, const json::Value& change, GateChecks checks) {
    const json::Value* settings = change.find("settings");
    const json::Value* password = change.find("password");
    const json::Value* sentence = change.find("sentence");

    // Everything that can refuse is decided before anything is hashed.
    std::optional<access::AccessSettings> access;
    if (settings != nullptr) {
        Result<access::AccessSettings> read = json::read_value<access::AccessSettings>(*settings);
        if (read.ok())
            access = sanitized(std::move(read).value());
        else if (checks == GateChecks::Refuse)
            return Error("access settings: " + read.error().message);
    }
    std::string normal_sentence;
    if (sentence != nullptr && sentence->is_string()) {
        normal_sentence = access::normalize_sentence(sentence->as_string());
        if (checks == GateChecks::Refuse && !normal_sentence.empty() &&
            access::sentence_word_count(normal_sentence) < kMinSentenceWords)
            return Error("pass-sentence must be at least " + std::to_string(kMinSentenceWords) + " words");
    }

    if (access)
        config.access = std::move(*access);
    if (password != nullptr && password->is_string()) {
        if (password->as_string().empty())
            config.password.reset();
        else
            config.password = OMBA_TRY(access::make_record(password->as_string()));
    }
    if (sentence != nullptr && sentence->is_string()) {
        if (normal_sentence.empty()) {
            config.sentence.reset();
            config.sentence_text.reset();
            config.access.sentence_enabled = false;
        } else {
            config.sentence = OMBA_TRY(access::make_record(normal_sentence));
            config.sentence_text = text::collapse_white_space(sentence->as_string());
            config.access.sentence_enabled = true;
        }
    }
    keep_a_method(config);
    return ok();
}

ConfigStore::Edit gate_change_edit(json::Value change, GateChecks checks) {
    return [change = std::move(change), checks](DuvireConfig& config) {
        return apply_gate_change(config, change, checks);
    };
}

} // namespace omba::config
