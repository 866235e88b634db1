#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/pact.h"

namespace omba::engine::pact {

namespace {

std::string_view verb(Disposition disposition) {
    switch (disposition) {
    case Disposition::Allow:
        return "Always allow";
    case Disposition::Review:
        return "Let the AI judge";
    case Disposition::Deny:
        return "Always block";
    }
    return "";
}

void add_phrase(std::string& out, std::string_view label, const std::optional<std::vector<std::string>>& list) {
    if (!list || list->empty())
        return;
    if (!out.empty())
        out += " and ";
    out += label;
    out += ' ';
    out += fmt::format("{}", fmt::join(*list, "/"));
}

std::string selector_phrase(const PactMatcher& matcher) {
    std::string phrase;
    add_phrase(phrase, "category", matcher.categories);
    add_phrase(phrase, "apps", matcher.apps);
    add_phrase(phrase, "urls containing", matcher.url_contains);
    add_phrase(phrase, "titles containing", matcher.title_contains);
    return phrase;
}

} // namespace

std::string describe_pact(const Pact& pact) {
    std::string out = "Goal: " + pact.intention;
    out += fmt::format("\nMode: {}; strictness: {}; commitment: {}.", display_name(pact.mode),
                       display_name(pact.strictness), display_name(pact.commitment_strength));
    for (const PactRule& rule : pact.rules) {
        out += fmt::format("\n- {} {}", verb(rule.disposition), selector_phrase(rule.matcher));
        if (rule.note)
            out += fmt::format(" ({})", *rule.note);
    }
    return out;
}

} // namespace omba::engine::pact
