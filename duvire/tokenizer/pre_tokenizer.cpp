#include "duvire/tokenizer/pre_tokenizer.h"

#include "base/json/json.h"
#include "duvire/tokenizer/byte_level.h"

namespace omba::tokenizer {

namespace {

// GPT-2's word split, which ByteLevel applies when "use_regex" is set.
constexpr std::string_view kByteLevelWords =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

const Regex& byte_level_words() {
    static const Regex regex = must(Regex::compile(kByteLevelWords));
    return regex;
}

struct Range {
    size_t start;
    size_t end;
    bool matched;
};

/// Joins matches and the text between them as the behaviour says.
std::vector<Range> arrange(const std::vector<Range>& parts, file::Behavior behavior) {
    std::vector<Range> out;
    out.reserve(parts.size());
    bool previous_match = false;
    switch (behavior) {
    case file::Behavior::Removed:
        for (const Range& r : parts)
            if (!r.matched)
                out.push_back(r);
        return out;
    case file::Behavior::Isolated:
        return parts;
    case file::Behavior::MergedWithPrevious:
        for (const Range& r : parts) {
            if (r.matched && !previous_match && !out.empty())
                out.back().end = r.end;
            else
                out.push_back(r);
            previous_match = r.matched;
        }
        return out;
    case file::Behavior::MergedWithNext:
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
            if (it->matched && !previous_match && !out.empty())
                out.back().start = it->start;
            else
                out.push_back(*it);
            previous_match = it->matched;
        }
        return {out.rbegin(), out.rend()};
    case file::Behavior::Contiguous:
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0 && parts[i].matched == previous_match)
                out.back().end = parts[i].end;
            else
                out.push_back(parts[i]);
            previous_match = parts[i].matched;
        }
        return out;
    }
    return out;
}

void map_bytes(Piece& piece) {
    const auto& chars = byte_chars();
    std::string text;
    std::vector<Span> align;
    text.reserve(piece.text.size() * 2);
    align.reserve(piece.text.size() * 2);
    for (size_t i = 0; i < piece.text.size(); ++i) {
        const ByteChar& c = chars[static_cast<unsigned char>(piece.text[i])];
        text.append(c.bytes, c.size);
        align.insert(align.end(), c.size, piece.align[i]);
    }
    piece.text = std::move(text);
    piece.align = std::move(align);
}

/// A blank in front of the piece, standing for its first character.
void prepend_blank(Piece& piece) {
    if (piece.text.empty() || piece.text.front() == ' ')
        return;
    piece.text.insert(piece.text.begin(), ' ');
    piece.align.insert(piece.align.begin(), piece.align.front());
}

} // namespace

Result<PreTokenizer> PreTokenizer::from(const json::Value& config) {
    PreTokenizer out;
    if (!config.is_null())
        OMBA_TRY(out.add(config, 0));
    return out;
}

Status PreTokenizer::add(const json::Value& config, int depth) {
    if (depth > file::kMaxSequenceDepth)
        return Error("pre-tokenizer sequences nest too deep");
    file::PreTokenizer step = OMBA_TRY(json::read_value<file::PreTokenizer>(config));
    if (auto* s = std::get_if<file::Split>(&step)) {
        if (s->pattern.String.has_value() == s->pattern.Regex.has_value())
            return Error("a split pattern holds exactly one of `String` and `Regex`");
        Regex regex = s->pattern.String ? OMBA_TRY(Regex::compile(*s->pattern.String, Regex::Syntax::Literal))
                                        : OMBA_TRY(Regex::compile(*s->pattern.Regex));
        m_steps.emplace_back(SplitStep{std::move(regex), s->behavior, s->invert});
        return ok();
    }
    if (auto* b = std::get_if<file::ByteLevel>(&step)) {
        m_steps.emplace_back(ByteLevelStep{b->add_prefix_space, b->use_regex});
        m_byte_level = true;
        return ok();
    }
    for (const json::Value& inner : std::get<file::PreTokenizerSequence>(step).pretokenizers)
        OMBA_TRY(add(inner, depth + 1));
    return ok();
}

Status PreTokenizer::split(const Regex& regex, file::Behavior behavior, bool invert, const Piece& piece,
                           std::vector<Piece>& out) {
    std::vector<std::pair<size_t, size_t>> matches;
    OMBA_TRY(regex.find_all(piece.text, matches));
    std::vector<Range> parts;
    parts.reserve(matches.size() * 2 + 1);
    size_t previous = 0;
    for (auto [start, end] : matches) {
        if (previous != start)
            parts.push_back({previous, start, invert});
        parts.push_back({start, end, !invert});
        previous = end;
    }
    if (previous != piece.text.size())
        parts.push_back({previous, piece.text.size(), invert});
    for (const Range& r : arrange(parts, behavior))
        if (r.end > r.start)
            out.push_back(piece.slice(r.start, r.end));
    return ok();
}

Status PreTokenizer::apply(std::vector<Piece>& pieces) const {
    for (const Step& step : m_steps) {
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (Piece& piece : pieces) {
            if (piece.added || piece.text.empty()) {
                if (piece.added)
                    next.push_back(std::move(piece));
                continue;
            }
            if (const auto* s = std::get_if<SplitStep>(&step)) {
                OMBA_TRY(split(s->regex, s->behavior, s->invert, piece, next));
                continue;
            }
            const auto& b = std::get<ByteLevelStep>(step);
            if (b.add_prefix_space)
                prepend_blank(piece);
            const size_t first = next.size();
            if (b.use_regex)
                OMBA_TRY(split(byte_level_words(), file::Behavior::Isolated, false, piece, next));
            else
                next.push_back(std::move(piece));
            for (size_t i = first; i < next.size(); ++i)
                map_bytes(next[i]);
        }
        pieces = std::move(next);
    }
    return ok();
}

} // namespace omba::tokenizer
