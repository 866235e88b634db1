#include "engine/redaction.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "base/text/utf8.h"

// How the search is organised. Asking the regular-expression engine to search
// the whole text for each pattern makes it try almost every position (in
// Unicode mode \d is a property test, and the e-mail and long-secret patterns
// may start at nearly any byte). Instead, a plain scan finds the few positions
// where a match can start at all (a digit after a non-word character, the
// start of the local part before an "@", a keyword's first letter, and so on),
// in increasing order, and the engine is only asked for an anchored match
// there. The first position where it succeeds is the leftmost match, and the
// anchored match at a position is the one an unanchored search would have
// found there, so the results are those of the plain search. The patterns
// themselves are the written ones with \b, \d, \s and \S given their Unicode
// meaning; the differential fuzz target compares every result with the plain
// search.

namespace omba::redaction {

namespace {

enum PatternId : size_t { Email, Ssn, CreditCard, Phone, Password, Bearer, LongSecret, kPatternCount };

// The seven patterns, exactly as the rules are written.
constexpr std::array<std::string_view, kPatternCount> kWritten{{
    R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})",
    R"(\b\d{3}-\d{2}-\d{4}\b)",
    R"(\b(?:\d[ -]?){13,19}\b)",
    R"(\b\+?\d{1,3}[ .-]?\(?\d{3}\)?[ .-]?\d{3}[ .-]?\d{4}\b)",
    R"((?i)\b(?:password|passwd|pwd|secret|token|api[_-]?key|auth)\b\s*[:=]\s*\S+)",
    R"((?i)\bBearer\s+[A-Za-z0-9._-]{8,}\b)",
    R"(\b[A-Za-z0-9_-]{32,}\b)",
}};

// PCRE2's own \w in UCP mode counts every number (superscripts, fractions)
// but no mark and no connector besides "_", and its \s takes U+180E, which
// Unicode no longer counts as white space. The rules mean the Unicode
// definitions, so those escapes are spelled out with Unicode properties.
constexpr std::string_view kWordChar = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
constexpr std::string_view kSpace = R"(\p{White_Space})";
constexpr std::string_view kNotSpace = R"(\P{White_Space})";

// ---------------------------------------------------------------------------
// Compiling

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

struct Compiled {
    Code code; // null when compiling failed
    bool jit = false;
};

Compiled compile(const std::string& source, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    Compiled out;
    out.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                 PCRE2_UTF | PCRE2_UCP | options, &error, &offset, nullptr));
    if (out.code)
        out.jit = pcre2_jit_compile(out.code.get(), PCRE2_JIT_COMPLETE) == 0;
    return out;
}

struct CodeRange {
    uint32_t first;
    uint32_t last;
};

/// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// The scalar value starting at `at` of well-formed UTF-8 text.
uint32_t decode_at(std::string_view text, size_t at) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
    const uint8_t lead = b(0);
    if (lead < 0x80)
        return lead;
    if (lead < 0xE0)
        return (uint32_t(lead & 0x1F) << 6) | (b(1) & 0x3F);
    if (lead < 0xF0)
        return (uint32_t(lead & 0x0F) << 12) | (uint32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return (uint32_t(lead & 0x07) << 18) | (uint32_t(b(1) & 0x3F) << 12) | (uint32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

/// Where the character before offset `at` (> 0) of well-formed UTF-8 starts.
size_t previous_start(std::string_view text, size_t at) {
    do
        --at;
    while (at > 0 && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80);
    return at;
}

/// The decimal digits as PCRE2 itself knows them (its \p{Nd}), as ranges of
/// scalar values: every scalar value is written out once and the engine
/// marks the digit runs.
std::vector<CodeRange> decimal_digit_ranges() {
    std::vector<CodeRange> ranges;
    Compiled digits = compile(R"(\p{Nd}+)", 0);
    if (!digits.code)
        return ranges;
    std::string all;
    all.reserve(4'400'000);
    for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        if (cp == 0xD800)
            cp = 0xE000; // no surrogates in UTF-8
        append_utf8(all, cp);
    }
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(1, nullptr));
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(all.data());
    size_t from = 0;
    while (data &&
           pcre2_match(digits.code.get(), subject, all.size(), from, PCRE2_NO_UTF_CHECK, data.get(), nullptr) > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        ranges.push_back({decode_at(all, ovector[0]), decode_at(all, previous_start(all, ovector[1]))});
        from = ovector[1];
    }
    return ranges;
}

const std::vector<CodeRange>& decimal_digits() {
    static const std::vector<CodeRange> ranges = decimal_digit_ranges();
    return ranges;
}

bool is_decimal_digit(uint32_t cp) {
    if (cp < 0x80)
        return cp >= '0' && cp <= '9';
    const std::vector<CodeRange>& ranges = decimal_digits();
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                               [](uint32_t value, const CodeRange& range) { return value < range.first; });
    return it != ranges.begin() && cp <= std::prev(it)->last;
}

/// \d spelled as the explicit class of those digits, which the engine tests
/// without a property lookup.
std::string digit_class() {
    std::string out = "[";
    for (const CodeRange& range : decimal_digits()) {
        char buffer[32];
        const int n = range.first == range.last
                          ? std::snprintf(buffer, sizeof buffer, "\\x{%x}", range.first)
                          : std::snprintf(buffer, sizeof buffer, "\\x{%x}-\\x{%x}", range.first, range.last);
        out.append(buffer, static_cast<size_t>(n));
    }
    out += ']';
    return out;
}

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

/// The written pattern with \b, \d, \s and \S given their Unicode meaning.
std::string engine_form(std::string_view p) {
    const std::string digits = digit_class();
    std::string out;
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            const char next = p[++i];
            if (next == 'b' && !in_class)
                out += boundary_at(p, i - 1, i + 1);
            else if (next == 'd' && !in_class)
                out += digits;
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

/// Each pattern is built by whichever thread needs it first; the others wait
/// for that build and then share it without locking.
/// The engine's own start-up optimisations (looking ahead for a byte the
/// match needs) would scan the rest of the text on every anchored attempt.
template <PatternId id> const Compiled& pattern() {
    static const Compiled compiled = compile(engine_form(kWritten[id]), PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE);
    return compiled;
}

const Compiled& word_char() {
    static const Compiled compiled = compile(std::string(kWordChar), PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE);
    return compiled;
}

// ---------------------------------------------------------------------------
// Matching

/// What one redaction run shares between its steps: the match data and the
/// effort limit. `failed` is set once the engine reported anything but a
/// match or no match.
struct Matcher {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(1, nullptr)};
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> context{pcre2_match_context_create(nullptr)};
    uint32_t flags = PCRE2_NO_UTF_CHECK; // the text was checked (or repaired) once up front
    bool use_jit = true;
    bool failed = false;

    explicit Matcher(const MatchOptions& options) : use_jit(options.use_jit) {
        if (context)
            pcre2_set_match_limit(context.get(), options.match_limit);
        failed = !data || !context;
    }

    /// The end of the anchored match at `at`, or none.
    std::optional<size_t> match_at(const Compiled& compiled, std::string_view text, size_t at) {
        if (failed || !compiled.code) {
            failed = true;
            return std::nullopt;
        }
        const uint32_t flags_here = flags | (use_jit && compiled.jit ? 0 : PCRE2_NO_JIT);
        const int rc = pcre2_match(compiled.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                                   flags_here, data.get(), context.get());
        if (rc == PCRE2_ERROR_NOMATCH)
            return std::nullopt;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        // None of the patterns can match an empty text; if the engine ever
        // says otherwise, trust nothing.
        if (rc < 0 || ovector[0] != at || ovector[1] <= at) {
            failed = true;
            return std::nullopt;
        }
        return ovector[1];
    }

    /// Whether the character at `at` is a word character; the end is none.
    bool word_at(std::string_view text, size_t at) {
        if (at >= text.size())
            return false;
        return match_at(word_char(), text, at).has_value();
    }
};

constexpr size_t kNone = std::string_view::npos;

/// A position where a match may start, and where to look for the next one
/// if it does not.
struct Candidate {
    size_t start = kNone;
    size_t resume = kNone;
};

/// Finds the next candidate at or after `scan` whose start is at or after
/// `lower` (the end of the previous match), in increasing order.
using Finder = Candidate (*)(Matcher& matcher, std::string_view text, size_t scan, size_t lower);

constexpr bool in(std::string_view set, char c) {
    return set.find(c) != std::string_view::npos;
}

struct ByteClasses {
    std::array<bool, 256> ascii_word{};   // [A-Za-z0-9_]
    std::array<bool, 256> local_part{};   // [A-Za-z0-9._%+-]
    std::array<bool, 256> domain{};       // [A-Za-z0-9.-]
    std::array<bool, 256> secret{};       // [A-Za-z0-9_-]
    std::array<bool, 256> digit_lead{};   // an ASCII digit or the lead byte of a longer character
    std::array<bool, 256> keyword_lead{}; // the first byte of a keyword, "ſ" included
};

constexpr ByteClasses make_classes() {
    ByteClasses c;
    for (int b = 0; b < 256; ++b) {
        const char ch = static_cast<char>(b);
        const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        c.ascii_word[b] = alnum || ch == '_';
        c.local_part[b] = alnum || in("._%+-", ch);
        c.domain[b] = alnum || in(".-", ch);
        c.secret[b] = alnum || in("_-", ch);
        c.digit_lead[b] = (b >= '0' && b <= '9') || b >= 0xC0;
        c.keyword_lead[b] = in("pPsStTaA", ch) || b == 0xC5;
    }
    return c;
}
constexpr ByteClasses kClasses = make_classes();

uint8_t byte_at(std::string_view text, size_t at) {
    return static_cast<uint8_t>(text[at]);
}

/// No word character can be right before `at`: the text starts there or an
/// ASCII non-word byte stands before it. A character beyond ASCII may be
/// either; the anchored match decides.
bool nonword_may_precede(std::string_view text, size_t at) {
    return at == 0 || !kClasses.ascii_word[byte_at(text, at - 1)];
}

bool word_may_precede(std::string_view text, size_t at) {
    return at > 0 && (kClasses.ascii_word[byte_at(text, at - 1)] || byte_at(text, at - 1) >= 0x80);
}

bool digit_at(std::string_view text, size_t at) {
    const uint8_t b = byte_at(text, at);
    return b < 0x80 ? (b >= '0' && b <= '9') : is_decimal_digit(decode_at(text, at));
}

Candidate at(size_t position) {
    return {position, position + 1};
}

bool is_ascii_letter_byte(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

/// The run of domain bytes ([A-Za-z0-9.-]) from `at` holds a "." with a
/// domain byte before it and two letters after it: without one, no domain
/// can match there. The runs after two "@" never overlap, as "@" is not a
/// domain byte.
bool domain_may_follow(std::string_view text, size_t at) {
    if (at >= text.size() || !kClasses.domain[byte_at(text, at)])
        return false;
    for (size_t k = at + 1; k + 2 < text.size() && kClasses.domain[byte_at(text, k)]; ++k)
        if (text[k] == '.' && is_ascii_letter_byte(byte_at(text, k + 1)) && is_ascii_letter_byte(byte_at(text, k + 2)))
            return true;
    return false;
}

/// The local part ends at an "@", so every match starts at the first
/// local-part byte of the run before one (or where the search resumed):
/// later starts in the same run reach the same "@" and the same domain.
Candidate find_email(Matcher&, std::string_view text, size_t scan, size_t lower) {
    for (size_t from = std::max(scan, lower); from < text.size();) {
        const size_t sign = text.find('@', from);
        if (sign == kNone)
            return {};
        if (!domain_may_follow(text, sign + 1)) {
            from = sign + 1;
            continue;
        }
        size_t start = sign;
        while (start > lower && kClasses.local_part[byte_at(text, start - 1)])
            --start;
        if (start < sign)
            return {start, sign + 1};
        from = sign + 1;
    }
    return {};
}

/// A social security number has its first "-" three digits after its start.
Candidate find_ssn(Matcher&, std::string_view text, size_t scan, size_t lower) {
    for (size_t from = std::max(scan, lower); from < text.size();) {
        const size_t hyphen = text.find('-', from);
        if (hyphen == kNone || hyphen + 1 >= text.size())
            return {};
        from = hyphen + 1;
        // A digit on both sides: an ASCII one, or a longer character.
        const uint8_t before = hyphen > 0 ? byte_at(text, hyphen - 1) : 0;
        if (hyphen < lower + 3 || !kClasses.digit_lead[byte_at(text, hyphen + 1)] ||
            !(before >= 0x80 || (before >= '0' && before <= '9')))
            continue;
        size_t start = hyphen;
        int back = 0;
        for (; back < 3 && start > lower; ++back)
            start = previous_start(text, start);
        if (back == 3)
            return {start, hyphen + 1};
    }
    return {};
}

/// A digit with no word character before it.
Candidate find_card(Matcher&, std::string_view text, size_t scan, size_t lower) {
    for (size_t i = std::max(scan, lower); i < text.size(); ++i)
        if (kClasses.digit_lead[byte_at(text, i)] && nonword_may_precede(text, i) && digit_at(text, i))
            return at(i);
    return {};
}

/// As a card number, or a "+" right after a word character.
Candidate find_phone(Matcher&, std::string_view text, size_t scan, size_t lower) {
    for (size_t i = std::max(scan, lower); i < text.size(); ++i) {
        const uint8_t b = byte_at(text, i);
        if (b == '+' ? word_may_precede(text, i)
                     : kClasses.digit_lead[b] && nonword_may_precede(text, i) && digit_at(text, i))
            return at(i);
    }
    return {};
}

/// Whether the byte at `at` is one of `lower` (ASCII letters, either case).
bool letter_in(std::string_view text, size_t at, std::string_view lower) {
    return at < text.size() && in(lower, static_cast<char>(byte_at(text, at) | 0x20));
}

/// The first two letters of a keyword (pa, pw, se or ſe, to, ap, au) with no
/// word character before them. The second letters have no case partners
/// beyond ASCII.
Candidate find_password(Matcher&, std::string_view text, size_t scan, size_t lower) {
    for (size_t i = std::max(scan, lower); i < text.size(); ++i) {
        const uint8_t b = byte_at(text, i);
        if (!kClasses.keyword_lead[b] || !nonword_may_precede(text, i))
            continue;
        bool keyword = false;
        switch (b | 0x20) {
        case 'p':
            keyword = letter_in(text, i + 1, "aw");
            break;
        case 's':
            keyword = letter_in(text, i + 1, "e");
            break;
        case 't':
            keyword = letter_in(text, i + 1, "o");
            break;
        case 'a':
            keyword = letter_in(text, i + 1, "pu");
            break;
        default: // ſ
            keyword = b == 0xC5 && i + 1 < text.size() && byte_at(text, i + 1) == 0xBF && letter_in(text, i + 2, "e");
            break;
        }
        if (keyword)
            return at(i);
    }
    return {};
}

Candidate find_bearer(Matcher&, std::string_view text, size_t scan, size_t lower) {
    for (size_t i = std::max(scan, lower); i < text.size(); ++i) {
        const uint8_t b = byte_at(text, i);
        if ((b == 'b' || b == 'B') && nonword_may_precede(text, i) && letter_in(text, i + 1, "e"))
            return at(i);
    }
    return {};
}

/// A long secret lies inside one run of [A-Za-z0-9_-] bytes. Inside a run a
/// word boundary is where "-" meets a word byte; at the run's ends it depends
/// on the neighbouring character. The leftmost match starts at the first
/// boundary that leaves 32 bytes before the run's last boundary, and greedy
/// repetition ends it there; a run without such a pair holds no match.
Candidate find_long_secret(Matcher& matcher, std::string_view text, size_t scan, size_t lower) {
    constexpr size_t kMinimum = 32;
    const auto is_dash = [&](size_t k) { return text[k] == '-'; };
    size_t i = std::max(scan, lower);
    while (i < text.size()) {
        while (i < text.size() && !kClasses.secret[byte_at(text, i)])
            ++i;
        const size_t run_start = i;
        while (i < text.size() && kClasses.secret[byte_at(text, i)])
            ++i;
        const size_t run_end = i;
        if (run_end - run_start < kMinimum)
            continue;
        // The last boundary: the run's end, or the last place inside it.
        const bool word_after =
            run_end < text.size() && byte_at(text, run_end) >= 0x80 && matcher.word_at(text, run_end);
        size_t last = kNone;
        if (is_dash(run_end - 1) == word_after)
            last = run_end;
        else
            for (size_t k = run_end - 1; k > run_start && last == kNone; --k)
                if (is_dash(k - 1) != is_dash(k))
                    last = k;
        if (matcher.failed)
            return {};
        if (last == kNone || last - run_start < kMinimum)
            continue;
        // The first boundary (the scan may begin inside a run, where the
        // previous match ended: the byte before counts like any other).
        const uint8_t previous = run_start > 0 ? byte_at(text, run_start - 1) : 0;
        const bool word_before =
            previous < 0x80 ? kClasses.ascii_word[previous] : matcher.word_at(text, previous_start(text, run_start));
        size_t first = kNone;
        if (is_dash(run_start) == word_before)
            first = run_start;
        for (size_t k = run_start + 1; first == kNone && k + kMinimum <= last; ++k)
            if (is_dash(k - 1) != is_dash(k))
                first = k;
        if (matcher.failed)
            return {};
        if (first != kNone && first + kMinimum <= last)
            return {first, run_end};
    }
    return {};
}

// ---------------------------------------------------------------------------
// Replacing

/// Writes the replacement of one match.
using Replace = void (*)(std::string& out, std::string_view match);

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
    const Compiled& (*pattern)();
    Finder find;
    Replace replace;
};

enum class Outcome : uint8_t { Unchanged, Replaced, Failed };

/// Replaces every match, left to right, into `out`; a match never overlaps
/// the one before and a replacement is never searched again. `out` is only
/// written when something matched.
Outcome replace_all(Matcher& matcher, const Step& step, std::string_view text, std::string& out) {
    const Compiled& compiled = step.pattern();
    size_t copied = 0; // text before this offset is in `out` or replaced
    size_t lower = 0;  // no match starts before the end of the previous one
    size_t scan = 0;
    bool replaced = false;
    for (;;) {
        const Candidate candidate = step.find(matcher, text, scan, lower);
        if (matcher.failed)
            return Outcome::Failed;
        if (candidate.start == kNone)
            break;
        const std::optional<size_t> end = matcher.match_at(compiled, text, candidate.start);
        if (matcher.failed)
            return Outcome::Failed;
        if (!end) {
            scan = candidate.resume;
            continue;
        }
        if (!replaced) {
            out.clear();
            out.reserve(text.size() + 64);
            replaced = true;
        }
        out.append(text.substr(copied, candidate.start - copied));
        step.replace(out, text.substr(candidate.start, *end - candidate.start));
        copied = lower = scan = *end;
    }
    if (!replaced)
        return Outcome::Unchanged;
    out.append(text.substr(copied));
    return Outcome::Replaced;
}

const Step kEmail{pattern<Email>, find_email, put_email};
const Step kSsn{pattern<Ssn>, find_ssn, put_ssn};
const Step kCard{pattern<CreditCard>, find_card, put_card};
const Step kPhone{pattern<Phone>, find_phone, put_phone};
const Step kPassword{pattern<Password>, find_password, put_password};
const Step kBearer{pattern<Bearer>, find_bearer, put_bearer};
const Step kLongSecret{pattern<LongSecret>, find_long_secret, put_redacted};

/// Applies the steps in order, each to the result of the one before; two
/// buffers take turns as input and output.
std::string run(std::string_view input, std::initializer_list<const Step*> steps, const MatchOptions& options) {
    std::string text = text::to_valid_utf8(input);
    std::string spare;
    Matcher matcher(options);
    for (const Step* step : steps) {
        switch (replace_all(matcher, *step, text, spare)) {
        case Outcome::Failed:
            return std::string(kRedactedText);
        case Outcome::Replaced:
            text.swap(spare);
            break;
        case Outcome::Unchanged:
            break;
        }
    }
    return text;
}

} // namespace

std::string Redactor::redact(std::string_view text) const {
    return run(text, {&kEmail, &kSsn, &kCard, &kPhone, &kPassword, &kBearer, &kLongSecret}, m_options);
}

std::string Redactor::redact_pii(std::string_view text) const {
    return run(text, {&kEmail, &kSsn, &kCard, &kPhone}, m_options);
}

std::string Redactor::redact_passwords(std::string_view text) const {
    return run(text, {&kPassword, &kBearer}, m_options);
}

std::string Redactor::redact_sensitive_patterns(std::string_view text) const {
    return run(text, {&kLongSecret}, m_options);
}

std::string redact(std::string_view text) {
    return Redactor().redact(text);
}

std::string redact_pii(std::string_view text) {
    return Redactor().redact_pii(text);
}

std::string redact_passwords(std::string_view text) {
    return Redactor().redact_passwords(text);
}

std::string redact_sensitive_patterns(std::string_view text) {
    return Redactor().redact_sensitive_patterns(text);
}

} // namespace omba::redaction
