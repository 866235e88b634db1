#include "engine/pact.h"

#include <fmt/format.h>

#include "base/text/white_space.h"

namespace omba::engine {

std::string_view display_name(Mode mode) {
    static constexpr std::array<std::string_view, 3> names{"SelfMode", "Family", "Partner"};
    return names[static_cast<size_t>(mode)];
}

std::string_view display_name(Strictness strictness) {
    static constexpr std::array<std::string_view, 3> names{"Gentle", "Firm", "Strict"};
    return names[static_cast<size_t>(strictness)];
}

std::string_view display_name(CommitmentStrength strength) {
    static constexpr std::array<std::string_view, 3> names{"Soft", "Firm", "Bonded"};
    return names[static_cast<size_t>(strength)];
}

std::string_view display_name(Disposition disposition) {
    static constexpr std::array<std::string_view, 3> names{"Allow", "Review", "Deny"};
    return names[static_cast<size_t>(disposition)];
}

namespace {

/// Reads one command argument of the payload object.
template <class T>
Result<T> read_argument(const json::Value& payload, std::string_view argument, std::string_view command) {
    auto refused = [&](std::string_view detail) {
        return Error(fmt::format("invalid args `{}` for command `{}`: {}", argument, command, detail));
    };
    const json::Value* value = payload.is_object() ? payload.find(argument) : nullptr;
    if (value == nullptr)
        return refused(fmt::format("command {} missing required key {}", command, argument));
    Result<T> read = json::read_value<T>(*value);
    if (!read.ok())
        return refused(read.error().message);
    return read;
}

/// A selector list stays only when present and not empty; entries are kept
/// exactly as written.
std::optional<std::vector<std::string>> kept(const std::optional<std::vector<std::string>>& list) {
    if (!list || list->empty())
        return std::nullopt;
    return list;
}

} // namespace

Result<PlainPact> PlainPact::from_command(const json::Value& payload, std::string_view argument,
                                          std::string_view command) {
    return read_argument<PlainPact>(payload, argument, command);
}

Result<Pact> Pact::from_command(const json::Value& payload, std::string_view argument, std::string_view command) {
    return read_argument<Pact>(payload, argument, command);
}

std::string PactCompileError::message() const {
    if (kind == Kind::EmptyIntention)
        return "intention must not be empty";
    return fmt::format("clause {} ({}) has no selectors", index, display_name(disposition));
}

namespace pact {

PactCompileResult compile_pact(const PlainPact& plain) {
    // The intention is checked before any clause, so an empty intention wins
    // over a clause without selectors.
    if (text::is_blank(plain.intention))
        return PactCompileError{PactCompileError::EmptyIntention};
    Pact pact;
    pact.version = 1;
    pact.mode = plain.mode;
    pact.intention = plain.intention;
    pact.strictness = plain.strictness;
    pact.commitment_strength = plain.commitment_strength;
    pact.rules.reserve(plain.clauses.size());
    for (size_t i = 0; i < plain.clauses.size(); ++i) {
        const PlainClause& clause = plain.clauses[i];
        PactMatcher matcher{kept(clause.categories), kept(clause.apps), kept(clause.url_contains),
                            kept(clause.title_contains)};
        if (!matcher.categories && !matcher.apps && !matcher.url_contains && !matcher.title_contains)
            return PactCompileError{PactCompileError::NoSelectors, i, clause.disposition};
        pact.rules.push_back(PactRule{fmt::format("r{}", i), clause.disposition, std::move(matcher), clause.note});
    }
    return pact;
}

PlainClause from_rule(const PactRule& rule) {
    return PlainClause{rule.disposition,
                       kept(rule.matcher.categories),
                       kept(rule.matcher.apps),
                       kept(rule.matcher.url_contains),
                       kept(rule.matcher.title_contains),
                       rule.note};
}

PlainPact render_pact(const Pact& pact) {
    PlainPact plain;
    plain.mode = pact.mode;
    plain.intention = pact.intention;
    plain.strictness = pact.strictness;
    plain.commitment_strength = pact.commitment_strength;
    plain.clauses.reserve(pact.rules.size());
    for (const PactRule& rule : pact.rules)
        plain.clauses.push_back(from_rule(rule));
    return plain;
}

} // namespace pact

} // namespace omba::engine
