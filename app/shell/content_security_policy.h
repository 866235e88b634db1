#pragma once

// The page's content security policy as directives and their sources, and
// the policy a served page gets: the configured one with the nonces of the
// page and the hashes of the store added.

#include "app/shell/asset_store.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace omba::shell {

/// Placeholders a page may carry where a fresh nonce belongs; each one is
/// replaced by its own nonce when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__OMBA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__OMBA_STYLE_NONCE__";

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;

    bool operator==(const CspDirective&) const = default;
};

/// Directives in the order written; a repeated directive keeps its first
/// occurrence, as browsers do.
struct ContentSecurityPolicy {
    std::vector<CspDirective> directives;

    /// Reads "name source source; name source": directives separated by ";",
    /// names and sources by white space; empty directives are skipped.
    static ContentSecurityPolicy parse(std::string_view text);
    /// Directives joined by "; ", name and sources by single blanks.
    std::string to_text() const;

    const CspDirective* find(std::string_view name) const;
    CspDirective& get_or_add(std::string_view name);

    bool operator==(const ContentSecurityPolicy&) const = default;
};

/// A fresh 64-bit number from the system's secure generator.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();

/// A page after its nonces were filled in, and the policy to send with it.
struct ServedPage {
    std::string body;
    std::string policy;
};

/// Fills every nonce placeholder of `page` with a fresh number and builds the
/// page's policy: for script-src and style-src, when the page has a nonce or
/// a hash of that kind, "'self'" (unless present), the nonce sources and the
/// hashes are added in that order.
ServedPage serve_page(std::string page, const ContentSecurityPolicy& configured, const std::vector<CspHash>& hashes,
                      const NonceSource& nonce = random_nonce);

} // namespace omba::shell
