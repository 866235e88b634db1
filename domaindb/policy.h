#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "domaindb/category.h"
#include "domaindb/device_db.h"

namespace omba::domaindb {

enum class DomainAction : uint8_t { Allow, Block, BlockQuietly };
/// "allow", "block", "block_quietly".
std::string_view action_name(DomainAction action);

enum class Basis : uint8_t { BlockList, AllowList, Database, Unknown };
/// "blocklist", "allowlist", "database", "unknown".
std::string_view basis_name(Basis basis);

/// What the policy decided for one URL, and on what grounds.
struct Decision {
    /// The URL's canonical host, or the URL text unchanged when it has none.
    std::string host;
    /// The list entry or database domain that decided.
    std::optional<std::string> matched;
    /// The path of the database path row that decided.
    std::optional<std::string> path;
    /// What the database gave (empty for list and unknown decisions).
    CategorySet categories;
    DomainAction action = DomainAction::Allow;
    Basis basis = Basis::Unknown;
    /// The category the decision rests on.
    std::optional<Category> category;

    /// "blocklist" for a block-list decision, else the category's name.
    std::optional<std::string> label() const;

    bool operator==(const Decision&) const = default;
};

namespace policy {

/// A list entry as the person typed it, as a canonical host: leading "*."
/// dropped, a URL reduced to its host. None when it is not a host.
std::optional<std::string> list_host(std::string_view entry);

} // namespace policy

/// The person's block and allow lists with the category masks; immutable
/// once built and cheap enough to build for every decision.
class Policy {
public:
    Policy(CategorySet block_mask, CategorySet quiet_mask, const std::vector<std::string>& block_entries,
           const std::vector<std::string>& allow_entries);

    /// The entries that are not hosts, unchanged and in their order.
    static std::vector<std::string> rejected(const std::vector<std::string>& entries);

    /// Never fails: a text that is not a URL is an unknown decision that allows.
    Decision decide_url(const DeviceDb* db, std::string_view url) const;
    /// The most specific list entry covering the canonical host; block wins
    /// over allow on the same domain.
    std::optional<Decision> lists(std::string_view host) const;
    /// The list `lists` finds the host on and the entry that covers it (a
    /// part of `host`), without building a decision: nothing allocated.
    struct Listed {
        Basis basis;
        std::string_view matched;
    };
    std::optional<Listed> listed(std::string_view host) const;
    Decision by_categories(std::string_view host, const std::optional<DomainHit>& hit) const;

    CategorySet block_mask() const { return m_block_mask; }
    CategorySet quiet_mask() const { return m_quiet_mask; }

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using HostSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

    HostSet m_block_hosts;
    HostSet m_allow_hosts;
    CategorySet m_block_mask;
    CategorySet m_quiet_mask;
};

} // namespace omba::domaindb
