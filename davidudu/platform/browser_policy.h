#pragma once

// Managed browser policies: which browsers macOS lets us manage, the policy
// keys the protection policy asks of each, and the property-list files that
// carry them.

#include <array>
#include <string>
#include <string_view>

#include "davidudu/common/plist.h"
#include "protect/protection_policy.h"

namespace omba::platform {

using PlistValue = davidudu::PlistValue;

enum class BrowserKind : uint8_t { Chromium, Edge, Brave, Firefox };

struct ManagedBrowser {
    std::string_view name;      ///< "Google Chrome"
    std::string_view bundle_id; ///< the policy file's stem
    std::string_view app;       ///< the application bundle's name
    BrowserKind kind;
};

/// The browsers whose managed preferences we write, in report order.
inline constexpr std::array<ManagedBrowser, 6> kManagedBrowsers{{
    {"Google Chrome", "com.google.Chrome", "Google Chrome.app", BrowserKind::Chromium},
    {"Microsoft Edge", "com.microsoft.Edge", "Microsoft Edge.app", BrowserKind::Edge},
    {"Brave", "com.brave.Browser", "Brave Browser.app", BrowserKind::Brave},
    {"Chromium", "org.chromium.Chromium", "Chromium.app", BrowserKind::Chromium},
    {"Vivaldi", "com.vivaldi.Vivaldi", "Vivaldi.app", BrowserKind::Chromium},
    {"Firefox", "org.mozilla.firefox", "Firefox.app", BrowserKind::Firefox},
}};

struct UnmanagedBrowser {
    std::string_view name;
    std::string_view app;
};

/// Browsers without managed policies on macOS, in report order (Safari has an item of its own).
inline constexpr std::array<UnmanagedBrowser, 12> kUnmanagedBrowsers{{
    {"Arc", "Arc.app"},
    {"Opera", "Opera.app"},
    {"Opera GX", "Opera GX.app"},
    {"Tor Browser", "Tor Browser.app"},
    {"Orion", "Orion.app"},
    {"DuckDuckGo", "DuckDuckGo.app"},
    {"Zen", "Zen.app"},
    {"Firefox Developer Edition", "Firefox Developer Edition.app"},
    {"Firefox Nightly", "Firefox Nightly.app"},
    {"LibreWolf", "LibreWolf.app"},
    {"Waterfox", "Waterfox.app"},
    {"Yandex Browser", "Yandex.app"},
}};

/// The browser's policy keys for these flags; empty when none applies.
PlistValue::Dict browser_policy_keys(BrowserKind kind, const protect::BrowserPolicy& policy);

/// The whole managed-preferences file: the XML plist framing, the dictionary, the closing tag.
std::string browser_policy_text(const PlistValue::Dict& keys);

/// "browser.google_chrome": the report id of a managed browser.
std::string browser_item_id(std::string_view name);

} // namespace omba::platform
