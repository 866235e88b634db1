#include "governed/governed_settings.h"

#include <algorithm>
#include <set>

#include "base/crypto/crypto.h"
#include "base/text/case_mapping.h"
#include "base/text/white_space.h"
#include "governed/canonical.h"

namespace omba::governed {

namespace {

// The effective values the monitor runs with; the loosening test compares
// these, so a proposal cannot loosen by moving a value outside the bounds.
uint64_t effective_text_ms(const Cadence& c) {
    return std::clamp<uint64_t>(c.text_check_ms, 250, 60000);
}
uint64_t effective_screen_secs(const Cadence& c) {
    return std::clamp<uint64_t>(c.screen_check_secs, 1, 3600);
}
uint64_t effective_lock_base(const LadderSettings& l) {
    return std::clamp<uint64_t>(l.lock_base_secs, 5, 600);
}
uint64_t effective_cooldown(const LadderSettings& l) {
    return std::min<uint64_t>(l.cooldown_secs, 600);
}

// Site list entries compare trimmed and with ASCII letters lower-cased, as a
// set: order and repeats carry no meaning.
std::set<std::string> entry_set(const std::vector<std::string>& entries) {
    std::set<std::string> out;
    for (const std::string& entry : entries)
        out.insert(text::to_ascii_lower(text::trim(entry)));
    return out;
}

// True when some entry of `from` is missing in `to`.
bool lost_entry(const std::vector<std::string>& from, const std::vector<std::string>& to) {
    const std::set<std::string> kept = entry_set(to);
    for (const std::string& entry : entry_set(from))
        if (!kept.contains(entry))
            return true;
    return false;
}

bool decider_loosened(const GovernedDecider& current, const GovernedDecider& proposed) {
    // Only switching screenshots on is a change that tightens.
    GovernedDecider relaxed = proposed;
    if (!current.send_screenshot && proposed.send_screenshot)
        relaxed.send_screenshot = false;
    return !(relaxed == current);
}

bool llm_loosened(const GovernedSettings& current, const GovernedSettings& proposed) {
    if (!current.llm || current.llm_mode != LlmMode::Unsure)
        return false;
    if (!proposed.llm)
        return true;
    return !(*proposed.llm == *current.llm);
}

bool cadence_loosened(const Cadence& current, const Cadence& proposed) {
    if (effective_text_ms(proposed) > effective_text_ms(current))
        return true;
    if (current.screen_check && !proposed.screen_check)
        return true;
    return proposed.screen_check && effective_screen_secs(proposed) > effective_screen_secs(current);
}

bool ladder_loosened(const LadderSettings& current, const LadderSettings& proposed) {
    return effective_lock_base(proposed) < effective_lock_base(current) ||
           effective_cooldown(proposed) > effective_cooldown(current);
}

bool sites_loosened(const SiteRules& current, const SiteRules& proposed) {
    if (current.enabled && !proposed.enabled)
        return true;
    if (lost_entry(current.block_categories, proposed.block_categories) ||
        lost_entry(current.block_domains, proposed.block_domains) ||
        lost_entry(proposed.allow_domains, current.allow_domains))
        return true;
    if (current.db_path != proposed.db_path)
        return true;
    return current.db_public_key && current.db_public_key != proposed.db_public_key;
}

} // namespace

bool GovernedSettings::loosened_by(const GovernedSettings& proposed) const {
    if (!intention.empty() && proposed.intention != intention)
        return true;
    if (proposed.strictness < strictness)
        return true;
    if (decider_loosened(decider, proposed.decider))
        return true;
    if (llm_mode == LlmMode::Unsure && proposed.llm_mode == LlmMode::Off)
        return true;
    if (llm_loosened(*this, proposed))
        return true;
    if (cadence_loosened(cadence, proposed.cadence) || ladder_loosened(ladder, proposed.ladder))
        return true;
    if (capture_keystrokes && !proposed.capture_keystrokes)
        return true;
    if (sites_loosened(sites, proposed.sites))
        return true;
    if (protection.loosened_by(proposed.protection))
        return true;
    // allow_message is not compared: either direction is the person's choice.
    return proposed.data_collection < data_collection;
}

std::string GovernedSettings::canonical_json() const {
    std::string out;
    write_canonical(json::to_value(*this), out);
    return out;
}

std::string GovernedSettings::hash() const {
    return crypto::sha256_hex(canonical_json());
}

} // namespace omba::governed
