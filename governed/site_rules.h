#pragma once

// The site filter's settings, part of what whoever governs the Duvire decides.

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace omba::governed {

/// The categories blocked by default: ["adult"].
std::vector<std::string> d_block_categories();

/// The site filter. Texts are kept as written; the site decisions interpret them.
struct SiteRules {
    bool enabled = true;
    std::vector<std::string> block_categories = d_block_categories();
    std::vector<std::string> block_domains;
    std::vector<std::string> allow_domains;
    std::optional<std::string> db_path;       // none: "omba-domains.odb" in the Duvire's folder
    std::optional<std::string> db_public_key; // base64 of the Ed25519 key the database must be signed with

    bool operator==(const SiteRules&) const = default;
};

} // namespace omba::governed

namespace omba::json {

template <> struct Record<governed::SiteRules> {
    using S = governed::SiteRules;
    static constexpr std::string_view name = "SiteRules";
    static constexpr auto members = json::members(
        defaulted("enabled", &S::enabled), defaulted("block_categories", &S::block_categories),
        defaulted("block_domains", &S::block_domains), defaulted("allow_domains", &S::allow_domains),
        optional("db_path", &S::db_path, SkipIfNone), optional("db_public_key", &S::db_public_key, SkipIfNone));
};

} // namespace omba::json
