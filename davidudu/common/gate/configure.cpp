#include "davidudu/common/gate/configure.h"

#include <algorithm>
#include <cctype>

#include "access/password_record.h"
#include "access/sentence.h"

namespace omba::davidudu::gate {

namespace {

constexpr uint64_t kMaxDelayMins = 43200;
constexpr uint64_t kMaxWindowMins = 1440;
constexpr size_t kMaxSchedules = 20;
constexpr size_t kMinSentenceWords = 4;

bool schedule_kept(const access::AccessSchedule& s) {
    return s.weekday >= -1 && s.weekday <= 6 && s.hour <= 23 && s.minute <= 59 && s.duration_mins >= 1 &&
           s.duration_mins <= 1440;
}

// The sentence's words as typed, joined by single spaces.
std::string single_spaced(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start) {
            if (!out.empty())
                out += ' ';
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

bool among(const std::vector<access::AccessSchedule>& list, const access::AccessSchedule& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

access::AccessSettings bounded(access::AccessSettings settings) {
    if (settings.delay_mins == 0)
        settings.delay_mins = 120;
    settings.delay_mins = std::min(settings.delay_mins, kMaxDelayMins);
    if (settings.window_mins == 0)
        settings.window_mins = 5;
    settings.window_mins = std::min(settings.window_mins, kMaxWindowMins);
    std::vector<access::AccessSchedule> kept;
    for (const access::AccessSchedule& s : settings.schedules)
        if (schedule_kept(s) && kept.size() < kMaxSchedules)
            kept.push_back(s);
    settings.schedules = std::move(kept);
    return settings;
}

Refusal configure(GateFile& gate, const GateConfigInput& input, const std::optional<access::GateTicket>& ticket,
                  int64_t now_ms) {
    if (gate.cloud_governed)
        return GateError{"managed", "this device is managed by your household: change it in the Omba portal"};
    const access::AccessSettings& current = gate.settings;
    const access::AccessSettings wanted = input.settings ? bounded(*input.settings) : current;

    std::optional<std::string> sentence; // normalised
    if (input.sentence) {
        sentence = access::normalize_sentence(*input.sentence);
        if (!sentence->empty() && access::sentence_word_count(*sentence) < kMinSentenceWords)
            return GateError{"weak_sentence",
                             "a pass-sentence needs at least " + std::to_string(kMinSentenceWords) + " words"};
    }

    const bool new_password =
        (input.password && !input.password->empty()) || (!input.password && input.password_record);
    const bool new_sentence = (sentence && !sentence->empty()) || (!input.sentence && input.sentence_record);
    const bool removes = (input.password && input.password->empty() && gate.password) ||
                         (sentence && sentence->empty() && gate.sentence);

    if (gate.configured && !methods(gate).empty()) {
        const bool needs_ticket =
            removes || (wanted.password_enabled && !current.password_enabled) ||
            (!current.sentence_enabled && (wanted.sentence_enabled || new_sentence)) ||
            (wanted.delayed_enabled && !current.delayed_enabled) ||
            (wanted.scheduled_enabled && !current.scheduled_enabled && !wanted.schedules.empty()) ||
            wanted.delay_mins < current.delay_mins || wanted.window_mins > current.window_mins ||
            (wanted.scheduled_enabled &&
             std::any_of(wanted.schedules.begin(), wanted.schedules.end(),
                         [&](const access::AccessSchedule& s) { return !among(current.schedules, s); })) ||
            new_password || new_sentence;
        if (needs_ticket)
            if (Refusal refusal = redeem_ticket(gate, ticket, "gate_configure", now_ms))
                return refusal;
    }

    std::optional<access::PasswordRecord> password = gate.password;
    if (input.password && !input.password->empty()) {
        Result<access::PasswordRecord> made = access::make_record(*input.password);
        if (!made)
            return GateError{"internal", made.error().message};
        password = std::move(*made);
    } else if (input.password) {
        password.reset();
    } else if (input.password_record) {
        password = input.password_record;
    }

    std::optional<access::PasswordRecord> sentence_record = gate.sentence;
    std::optional<std::string> sentence_text = gate.sentence_text;
    if (sentence && !sentence->empty()) {
        Result<access::PasswordRecord> made = access::make_record(*sentence);
        if (!made)
            return GateError{"internal", made.error().message};
        sentence_record = std::move(*made);
        sentence_text = single_spaced(*input.sentence);
    } else if (sentence) {
        sentence_record.reset();
        sentence_text.reset();
    } else if (input.sentence_record) {
        sentence_record = input.sentence_record;
        sentence_text = input.sentence_text;
    }

    access::AccessSettings settings = wanted;
    settings.sentence_enabled = wanted.sentence_enabled || new_sentence;
    const bool way_in = (settings.password_enabled && password) || (settings.sentence_enabled && sentence_record) ||
                        settings.delayed_enabled || (settings.scheduled_enabled && !settings.schedules.empty());
    if (!way_in && (password || sentence_record)) {
        settings.password_enabled = password.has_value();
        settings.sentence_enabled = !password.has_value();
    }

    gate.configured = true;
    gate.settings = std::move(settings);
    gate.password = std::move(password);
    gate.sentence = std::move(sentence_record);
    gate.sentence_text = std::move(sentence_text);
    if (!gate.settings.delayed_enabled)
        gate.delay.reset();
    return std::nullopt;
}

} // namespace omba::davidudu::gate
