#include "duvire/sites/site_decision.h"

#include <fmt/format.h>

#include <algorithm>

namespace omba::sites {

namespace {

constexpr std::string_view kBlockedPrefix = "blocked:";

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

engine::PactRule site_rule(std::string_view name, std::string note) {
    engine::PactRule rule;
    rule.id = fmt::format("site:{}", name);
    rule.disposition = engine::Disposition::Deny;
    rule.matcher.categories = std::vector<std::string>{fmt::format("{}{}", kBlockedPrefix, name)};
    rule.note = std::move(note);
    return rule;
}

} // namespace

json::Value decision_value(const domaindb::Decision& decision) {
    json::Object out;
    out.set("action", json::Value(domaindb::action_name(decision.action)));
    out.set("basis", json::Value(domaindb::basis_name(decision.basis)));
    out.set("categories", json::Value(decision.categories.names()));
    out.set("category",
            decision.category ? json::Value(domaindb::category_name(*decision.category)) : json::Value(nullptr));
    out.set("host", json::Value(decision.host));
    out.set("label", text_or_null(label(decision)));
    out.set("matched", text_or_null(decision.matched));
    out.set("path", text_or_null(decision.path));
    return json::Value(std::move(out));
}

std::optional<std::string> label(const domaindb::Decision& decision) {
    std::optional<std::string> base = decision.label();
    if (!base || decision.action != domaindb::DomainAction::Block)
        return base;
    return fmt::format("{}{}", kBlockedPrefix, *base);
}

std::vector<engine::PactRule> pact_rules() {
    std::vector<engine::PactRule> rules;
    rules.reserve(domaindb::kCategoryCount + 1);
    for (const domaindb::Category category : domaindb::kAllCategories) {
        const std::string_view name = domaindb::category_name(category);
        std::string words(name);
        std::replace(words.begin(), words.end(), '_', ' ');
        rules.push_back(site_rule(name, fmt::format("a site listed as {}", words)));
    }
    rules.push_back(site_rule("blocklist", "a site on the block list"));
    return rules;
}

} // namespace omba::sites
