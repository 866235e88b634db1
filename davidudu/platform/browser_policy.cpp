#include "davidudu/platform/browser_policy.h"

#include <cctype>

namespace omba::platform {

namespace {

PlistValue boolean(bool value) {
    return PlistValue{value};
}
PlistValue integer(int64_t value) {
    return PlistValue{value};
}

} // namespace

PlistValue::Dict browser_policy_keys(BrowserKind kind, const protect::BrowserPolicy& policy) {
    PlistValue::Dict keys;
    if (kind == BrowserKind::Firefox) {
        if (policy.block_private)
            keys["DisablePrivateBrowsing"] = boolean(true);
        if (policy.safe_search)
            keys["SearchEngines"] = PlistValue{PlistValue::Dict{{"PreventInstalls", boolean(true)}}};
        if (policy.disable_browser_dns)
            keys["DNSOverHTTPS"] = PlistValue{PlistValue::Dict{{"Enabled", boolean(false)}, {"Locked", boolean(true)}}};
        if (!keys.empty())
            keys["EnterprisePoliciesEnabled"] = boolean(true);
        return keys;
    }
    if (policy.block_private) {
        keys[kind == BrowserKind::Edge ? "InPrivateModeAvailability" : "IncognitoModeAvailability"] = integer(1);
        keys["BrowserGuestModeEnabled"] = boolean(false);
        if (kind == BrowserKind::Brave)
            keys["TorDisabled"] = boolean(true);
    }
    if (policy.safe_search) {
        keys["ForceGoogleSafeSearch"] = boolean(true);
        keys["ForceYouTubeRestrict"] = integer(2);
        if (kind == BrowserKind::Edge)
            keys["ForceBingSafeSearch"] = integer(2);
        else
            keys["SafeSitesFilterBehavior"] = integer(1);
    }
    if (policy.disable_browser_dns)
        keys["DnsOverHttpsMode"] = PlistValue{std::string("off")};
    return keys;
}

std::string browser_policy_text(const PlistValue::Dict& keys) {
    return davidudu::plist_document(PlistValue{keys});
}

std::string browser_item_id(std::string_view name) {
    std::string id = "browser.";
    for (char c : name)
        id += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

} // namespace omba::platform
