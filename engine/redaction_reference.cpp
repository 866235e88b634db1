#include "engine/redaction_reference.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <optional>

#include "base/text/utf8.h"

namespace omba::redaction::reference {

namespace {

// The seven patterns, exactly as the rules are written. They are compiled in
// a form with the same meaning (see `engine_form`).
enum PatternId : size_t { Email, Ssn, CreditCard, Phone, Password, Bearer, LongSecret, kPatternCount };

struct PatternSpec {
    std::string_view written;
    /// Put in front of the compiled form; must not change what matches.
    std::string_view start_guard;
};

constexpr std::array<PatternSpec, kPatternCount> kPatterns{{
    // A match can only start where a run of local-part characters starts (or
    // where the search resumes): any later start in the same run reaches the
    // same "@" and the leftmost one wins. Saying so keeps the search linear
    // without the machine-code matcher, which otherwise retries every
    // position of a long run.
    {R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})", R"((?:\G|(?<![A-Za-z0-9._%+-])))"},
    {R"(\b\d{3}-\d{2}-\d{4}\b)", ""},
    {R"(\b(?:\d[ -]?){13,19}\b)", ""},
    {R"(\b\+?\d{1,3}[ .-]?\(?\d{3}\)?[ .-]?\d{3}[ .-]?\d{4}\b)", ""},
    {R"((?i)\b(?:password|passwd|pwd|secret|token|api[_-]?key|auth)\b\s*[:=]\s*\S+)", ""},
    {R"((?i)\bBearer\s+[A-Za-z0-9._-]{8,}\b)", ""},
    {R"(\b[A-Za-z0-9_-]{32,}\b)", ""},
}};

// PCRE2's own \w in UCP mode counts every number (superscripts, fractions)
// but no mark and no connector besides "_", and its \s takes U+180E, which
// Unicode no longer counts as white space. The rules mean the Unicode
// definitions, so those escapes are spelled out with Unicode properties.
constexpr std::string_view kWordChar = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
constexpr std::string_view kSpace = R"(\p{White_Space})";
constexpr std::string_view kNotSpace = R"(\P{White_Space})";

std::string boundary() {
    const std::string w(kWordChar);
    return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// Whatever the written pattern matches right after offset `at` is a word
/// character: an ASCII letter (also under (?i), whose folds are letters too),
/// a \d, or a group that opens with one of those.
bool word_follows(std::string_view p, size_t at) {
    std::string_view rest = p.substr(at);
    if (rest.starts_with("(?:"))
        rest.remove_prefix(3);
    return (!rest.empty() && is_ascii_letter(rest[0])) || rest.starts_with("\\d");
}

/// Whatever the written pattern matched right before offset `at` is a word
/// character: an ASCII letter or a \d, perhaps repeated with {m,n}.
bool word_precedes(std::string_view p, size_t at) {
    std::string_view before = p.substr(0, at);
    if (before.ends_with('}')) {
        const size_t open = before.rfind('{');
        if (open == std::string_view::npos)
            return false;
        before = before.substr(0, open);
    }
    if (before.ends_with("\\d"))
        return before.size() < 3 || before[before.size() - 3] != '\\';
    return !before.empty() && is_ascii_letter(before.back()) &&
           (before.size() < 2 || before[before.size() - 2] != '\\');
}

/// A \b whose one side is known to be a word character only needs to check
/// the other side; the general form costs two look-arounds per position.
std::string boundary_at(std::string_view p, size_t before, size_t after) {
    const std::string w(kWordChar);
    const bool word_after = word_follows(p, after);
    const bool word_before = word_precedes(p, before);
    if (word_after && !word_before)
        return "(?<!" + w + ")";
    if (word_before && !word_after)
        return "(?!" + w + ")";
    return boundary();
}

/// The written pattern with \b, \s and \S given their Unicode meaning. \d in
/// UCP mode already is any decimal digit (\p{Nd}).
std::string engine_form(const PatternSpec& spec) {
    std::string out(spec.start_guard);
    const std::string_view p = spec.written;
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char next = p[++i];
            if (next == 'b' && !in_class)
                out += boundary_at(p, i - 1, i + 1);
            else if (next == 's')
                out += kSpace;
            else if (next == 'S')
                out += kNotSpace;
            else
                out.append({c, next});
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A "]" right after "[" or "[^" is a member, not the end.
            if (i + 1 < p.size() && p[i + 1] == '^')
                out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']')
                out += p[++i];
            continue;
        }
        if (in_class && c == ']')
            in_class = false;
        out += c;
    }
    return out;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

struct CompiledPattern {
    std::unique_ptr<pcre2_code, CodeDeleter> code; // null when compiling failed
    bool jit = false;
};

CompiledPattern compile(const PatternSpec& spec) {
    const std::string source = engine_form(spec);
    int error = 0;
    PCRE2_SIZE offset = 0;
    CompiledPattern out;
    out.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF | PCRE2_UCP,
                                 &error, &offset, nullptr));
    if (out.code)
        out.jit = pcre2_jit_compile(out.code.get(), PCRE2_JIT_COMPLETE) == 0;
    return out;
}

/// Each pattern is built by whichever thread needs it first; the others wait
/// for that build and then share it without locking.
template <PatternId id> const CompiledPattern& pattern() {
    static const CompiledPattern compiled = compile(kPatterns[id]);
    return compiled;
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

/// Writes the replacement of one match.
using Replace = void (*)(std::string& out, std::string_view match);

/// Replaces every match, left to right; a match never overlaps the one
/// before and a replacement is never searched again. None when the engine
/// failed: the caller then fails the whole text closed.
std::optional<std::string> replace_all(const CompiledPattern& compiled, std::string_view text, Replace replace,
                                       const MatchOptions& options) {
    if (!compiled.code)
        return std::nullopt;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(1, nullptr));
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(pcre2_match_context_create(nullptr));
    if (!data || !context)
        return std::nullopt;
    pcre2_set_match_limit(context.get(), options.match_limit);
    // The text was checked (or repaired) once up front; checking again on
    // every resumed search would make the pass quadratic.
    uint32_t flags = PCRE2_NO_UTF_CHECK;
    if (!options.use_jit || !compiled.jit)
        flags |= PCRE2_NO_JIT;

    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::string out;
    size_t copied = 0; // text before this offset is in `out` or replaced
    size_t from = 0;   // where the next search starts
    while (from <= text.size()) {
        const int rc = pcre2_match(compiled.code.get(), subject, text.size(), from, flags, data.get(), context.get());
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0)
            return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const size_t start = ovector[0];
        const size_t end = ovector[1];
        // None of the patterns can match an empty text or end before it
        // starts; if the engine ever says otherwise, trust nothing.
        if (end <= start || start < copied)
            return std::nullopt;
        out.append(text.substr(copied, start - copied));
        replace(out, text.substr(start, end - start));
        copied = end;
        from = end;
    }
    out.append(text.substr(copied));
    return out;
}

void put_email(std::string& out, std::string_view) {
    out += "[email]";
}
void put_ssn(std::string& out, std::string_view) {
    out += "[ssn]";
}
void put_card(std::string& out, std::string_view) {
    out += "[card]";
}
void put_phone(std::string& out, std::string_view) {
    out += "[phone]";
}
void put_redacted(std::string& out, std::string_view) {
    out += kRedactedText;
}
void put_bearer(std::string& out, std::string_view) {
    out += "Bearer ";
    out += kRedactedText;
}

/// The keyword and whatever stood before the separator stay; white space
/// after it and the value go.
void put_password(std::string& out, std::string_view match) {
    const size_t separator = match.find_first_of(":=");
    if (separator == std::string_view::npos) {
        // The keyword part never holds one; without it, keep nothing.
        out += kRedactedText;
        return;
    }
    out.append(match.substr(0, separator + 1));
    out += ' ';
    out += kRedactedText;
}

struct Step {
    const CompiledPattern& (*pattern)();
    Replace replace;
};

/// Applies the steps in order, each to the result of the one before.
std::string run(std::string_view input, std::initializer_list<Step> steps, const MatchOptions& options) {
    std::string text = text::to_valid_utf8(input);
    for (const Step& step : steps) {
        std::optional<std::string> next = replace_all(step.pattern(), text, step.replace, options);
        if (!next)
            return std::string(kRedactedText);
        text = std::move(*next);
    }
    return text;
}

std::string stage_pii(std::string_view text, const MatchOptions& options) {
    return run(text,
               {{pattern<Email>, put_email},
                {pattern<Ssn>, put_ssn},
                {pattern<CreditCard>, put_card},
                {pattern<Phone>, put_phone}},
               options);
}

std::string stage_passwords(std::string_view text, const MatchOptions& options) {
    return run(text, {{pattern<Password>, put_password}, {pattern<Bearer>, put_bearer}}, options);
}

std::string stage_sensitive(std::string_view text, const MatchOptions& options) {
    return run(text, {{pattern<LongSecret>, put_redacted}}, options);
}

} // namespace

std::string redact(std::string_view text, const MatchOptions& options) {
    return run(text,
               {{pattern<Email>, put_email},
                {pattern<Ssn>, put_ssn},
                {pattern<CreditCard>, put_card},
                {pattern<Phone>, put_phone},
                {pattern<Password>, put_password},
                {pattern<Bearer>, put_bearer},
                {pattern<LongSecret>, put_redacted}},
               options);
}

std::string redact_pii(std::string_view text, const MatchOptions& options) {
    return stage_pii(text, options);
}

std::string redact_passwords(std::string_view text, const MatchOptions& options) {
    return stage_passwords(text, options);
}

std::string redact_sensitive_patterns(std::string_view text, const MatchOptions& options) {
    return stage_sensitive(text, options);
}

} // namespace omba::redaction::reference
