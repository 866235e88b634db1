#include "protect/protection_policy.h"

#include <algorithm>
#include <tuple>

namespace omba::protect {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

/// Some entry of `from` is missing in `to`: a block list that lost an entry,
/// or (with the arguments swapped) an allow list that gained one.
bool lost_an_entry(const std::vector<std::string>& from, const std::vector<std::string>& to) {
    return std::any_of(from.begin(), from.end(), [&](const std::string& entry) { return !contains(to, entry); });
}

bool switched_off(bool current, bool proposed) {
    return current && !proposed;
}

/// Whether any flag of an all-boolean record is on in `current` and off in
/// `proposed`; walks the record's declared members so no flag is forgotten.
template <class Flags> bool any_flag_switched_off(const Flags& current, const Flags& proposed) {
    return std::apply(
        [&](const auto&... field) { return (switched_off(current.*field.ptr, proposed.*field.ptr) || ...); },
        json::Record<Flags>::members);
}

} // namespace

std::string_view level_name(ProtectionLevel level) {
    switch (level) {
    case ProtectionLevel::Standard:
        return "Standard";
    case ProtectionLevel::Strict:
        return "Strict";
    case ProtectionLevel::Lockdown:
        return "Lockdown";
    }
    return "Standard";
}

bool ProtectionPolicy::loosened_by(const ProtectionPolicy& proposed) const {
    const ProtectionPolicy& current = *this;
    if (proposed.level < current.level)
        return true;
    const DnsFilter& dns = current.dns;
    const DnsFilter& next_dns = proposed.dns;
    if (switched_off(dns.enabled, next_dns.enabled) || switched_off(dns.safe_search, next_dns.safe_search) ||
        switched_off(dns.block_encrypted_dns, next_dns.block_encrypted_dns))
        return true;
    if (lost_an_entry(dns.block_categories, next_dns.block_categories) ||
        lost_an_entry(dns.block_domains, next_dns.block_domains))
        return true;
    if (lost_an_entry(next_dns.allow_domains, dns.allow_domains))
        return true;
    if (any_flag_switched_off(current.browsers, proposed.browsers))
        return true;
    if (any_flag_switched_off(current.hardening, proposed.hardening))
        return true;
    if (lost_an_entry(current.apps.blocked, proposed.apps.blocked))
        return true;
    if (switched_off(current.apps.hold_new, proposed.apps.hold_new))
        return true;
    // Any change to the protected list counts, additions and reordering too.
    if (proposed.apps.protected_apps != current.apps.protected_apps)
        return true;
    if (lost_an_entry(proposed.apps.approved, current.apps.approved))
        return true;
    if (switched_off(current.hold_when_blind, proposed.hold_when_blind))
        return true;
    return proposed.blind_grace_secs > current.blind_grace_secs;
}

} // namespace omba::protect
