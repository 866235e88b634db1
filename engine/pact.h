#pragma once

// The person's commitment in its two forms: the editor form the user interface
// edits (`PlainPact`) and the compiled form the engine holds (`Pact`).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"

namespace omba::engine {

enum class Mode : uint8_t { SelfMode, Family, Partner };
enum class Strictness : uint8_t { Gentle, Firm, Strict };
enum class CommitmentStrength : uint8_t { Soft, Firm, Bonded };
/// Ordered: a later disposition wins over an earlier one in evaluation.
enum class Disposition : uint8_t { Allow, Review, Deny };

/// Names of the enumerators in texts for people ("SelfMode", "Firm", "Deny").
std::string_view display_name(Mode mode);
std::string_view display_name(Strictness strictness);
std::string_view display_name(CommitmentStrength strength);
std::string_view display_name(Disposition disposition);

/// One clause of the editor form.
struct PlainClause {
    Disposition disposition = Disposition::Allow;
    std::optional<std::vector<std::string>> categories;
    std::optional<std::vector<std::string>> apps;
    std::optional<std::vector<std::string>> url_contains;
    std::optional<std::vector<std::string>> title_contains;
    std::optional<std::string> note;
};

struct PlainPact {
    Mode mode = Mode::SelfMode;
    std::string intention;
    Strictness strictness = Strictness::Gentle;
    CommitmentStrength commitment_strength = CommitmentStrength::Soft;
    std::vector<PlainClause> clauses;

    /// Reads the argument `argument` of command `command` from the command
    /// bridge's payload (object or positional form); a refusal reads
    /// "invalid args `{}` for command `{}`: {}".
    [[nodiscard]] static Result<PlainPact> from_command(const json::Value& payload, std::string_view argument,
                                                        std::string_view command);
};

/// The selectors of one compiled rule; an absent list sets no condition.
struct PactMatcher {
    std::optional<std::vector<std::string>> categories;
    std::optional<std::vector<std::string>> apps;
    std::optional<std::vector<std::string>> url_contains;
    std::optional<std::vector<std::string>> title_contains;
};

struct PactRule {
    std::string id; ///< "r{i}" for compiled rules; rules made elsewhere carry their own
    Disposition disposition = Disposition::Allow;
    PactMatcher matcher;
    std::optional<std::string> note;
};

struct Pact {
    uint32_t version = 1;
    Mode mode = Mode::SelfMode;
    std::string intention; ///< as written, not trimmed
    Strictness strictness = Strictness::Gentle;
    CommitmentStrength commitment_strength = CommitmentStrength::Soft;
    std::vector<PactRule> rules; ///< in evaluation order

    /// As `PlainPact::from_command`, naming "struct Pact".
    [[nodiscard]] static Result<Pact> from_command(const json::Value& payload, std::string_view argument,
                                                   std::string_view command);
};

/// Why a plain pact does not compile.
struct PactCompileError {
    enum class Kind : uint8_t { EmptyIntention = 1, NoSelectors };
    static constexpr Kind EmptyIntention = Kind::EmptyIntention;
    static constexpr Kind NoSelectors = Kind::NoSelectors;

    Kind kind = Kind::EmptyIntention;
    size_t index = 0;                             ///< NoSelectors: the clause's position, from 0
    Disposition disposition = Disposition::Allow; ///< NoSelectors: the clause's disposition

    /// "intention must not be empty" or "clause {} ({}) has no selectors".
    std::string message() const;
    /// The message, with the kind as `Error::kind`.
    Error to_error() const { return Error(message(), kind); }

    bool operator==(const PactCompileError&) const = default;
};

/// A compiled pact, or why there is none.
class [[nodiscard]] PactCompileResult {
public:
    PactCompileResult(Pact pact) : m_state(std::move(pact)) {}
    PactCompileResult(PactCompileError error) : m_state(error) {}

    bool ok() const { return m_state.index() == 0; }
    const Pact& value() const& { return std::get<0>(m_state); }
    Pact&& value() && { return std::get<0>(std::move(m_state)); }
    const Pact& operator*() const& { return value(); }
    const Pact* operator->() const { return &value(); }
    const PactCompileError& error() const { return std::get<1>(m_state); }
    /// As a plain result, for callers that only pass the text on.
    Result<Pact> into_result() && {
        if (ok())
            return std::move(*this).value();
        return error().to_error();
    }

private:
    std::variant<Pact, PactCompileError> m_state;
};

namespace pact {

/// Stops at the first fault: an empty intention, then the first clause
/// without selectors.
PactCompileResult compile_pact(const PlainPact& plain);
PlainPact render_pact(const Pact& pact);
PlainClause from_rule(const PactRule& rule);
/// Plain-language lines joined by line feeds, none after the last.
std::string describe_pact(const Pact& pact);

} // namespace pact

} // namespace omba::engine

namespace omba::json {

template <> struct Enum<engine::Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr std::array<std::string_view, 3> words{"self", "family", "partner"};
};
template <> struct Enum<engine::Strictness> {
    static constexpr std::string_view name = "Strictness";
    static constexpr std::array<std::string_view, 3> words{"gentle", "firm", "strict"};
};
template <> struct Enum<engine::CommitmentStrength> {
    static constexpr std::string_view name = "CommitmentStrength";
    static constexpr std::array<std::string_view, 3> words{"soft", "firm", "bonded"};
};
template <> struct Enum<engine::Disposition> {
    static constexpr std::string_view name = "Disposition";
    static constexpr std::array<std::string_view, 3> words{"allow", "review", "deny"};
};

template <> struct Record<engine::PlainClause> {
    static constexpr std::string_view name = "PlainClause";
    static constexpr auto members =
        json::members(required("disposition", &engine::PlainClause::disposition),
                      optional("categories", &engine::PlainClause::categories, SkipIfNone),
                      optional("apps", &engine::PlainClause::apps, SkipIfNone),
                      optional("url_contains", &engine::PlainClause::url_contains, SkipIfNone),
                      optional("title_contains", &engine::PlainClause::title_contains, SkipIfNone),
                      optional("note", &engine::PlainClause::note, SkipIfNone));
};

template <> struct Record<engine::PlainPact> {
    static constexpr std::string_view name = "PlainPact";
    static constexpr auto members =
        json::members(required("mode", &engine::PlainPact::mode), required("intention", &engine::PlainPact::intention),
                      required("strictness", &engine::PlainPact::strictness),
                      required("commitment_strength", &engine::PlainPact::commitment_strength),
                      required("clauses", &engine::PlainPact::clauses));
};

template <> struct Record<engine::PactMatcher> {
    static constexpr std::string_view name = "PactMatcher";
    static constexpr auto members =
        json::members(optional("categories", &engine::PactMatcher::categories, SkipIfNone),
                      optional("apps", &engine::PactMatcher::apps, SkipIfNone),
                      optional("url_contains", &engine::PactMatcher::url_contains, SkipIfNone),
                      optional("title_contains", &engine::PactMatcher::title_contains, SkipIfNone));
};

template <> struct Record<engine::PactRule> {
    static constexpr std::string_view name = "PactRule";
    static constexpr auto members = json::members(
        required("id", &engine::PactRule::id), required("disposition", &engine::PactRule::disposition),
        required("matcher", &engine::PactRule::matcher), optional("note", &engine::PactRule::note, SkipIfNone));
};

template <> struct Record<engine::Pact> {
    static constexpr std::string_view name = "Pact";
    static constexpr auto members = json::members(
        required("version", &engine::Pact::version), required("mode", &engine::Pact::mode),
        required("intention", &engine::Pact::intention), required("strictness", &engine::Pact::strictness),
        required("commitment_strength", &engine::Pact::commitment_strength), required("rules", &engine::Pact::rules));
};

} // namespace omba::json
