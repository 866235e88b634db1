#include "duvire/tokenizer/normalizer.h"

#include <unicode/bytestream.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/json/json.h"
#include "base/text/utf8.h"
#include "duvire/tokenizer/tokenizer_file.h"
#include "duvire/tokenizer/unicode_props.h"

namespace omba::tokenizer {

namespace {

/// A character of a rewritten stretch and how it stands to the old text:
/// 0 takes the place of the next old character, n > 0 is new and shares the
/// previous place, n < 0 takes the next old character's place and drops the
/// n old characters after it.
struct Mark {
    UChar32 c;
    int change;
};

/// How the normalised form grows out of the old characters: each decomposed
/// alone (the first character of a decomposition takes the old one's place,
/// the rest are new), the marks put in canonical order, and for a composing
/// form each composition folding the absorbed character's change into its
/// starter.
std::vector<Mark> derive(const icu::Normalizer2& decompose, bool composes, const std::vector<std::string_view>& olds) {
    std::vector<Mark> marks;
    for (std::string_view old : olds) {
        UErrorCode code = U_ZERO_ERROR;
        const icu::UnicodeString decomposed = decompose.normalize(
            icu::UnicodeString::fromUTF8(icu::StringPiece(old.data(), static_cast<int32_t>(old.size()))), code);
        if (U_FAILURE(code))
            return {};
        int first = 1;
        for (int32_t at = 0; at < decomposed.length(); at = decomposed.moveIndex32(at, 1)) {
            marks.push_back({decomposed.char32At(at), first ? 0 : 1});
            first = 0;
        }
    }
    // Canonical ordering: a stable sort of each run of non-starters by class.
    for (size_t i = 0; i < marks.size();) {
        size_t end = i;
        while (end < marks.size() && u_getCombiningClass(marks[end].c) != 0)
            ++end;
        std::stable_sort(
            marks.begin() + static_cast<std::ptrdiff_t>(i), marks.begin() + static_cast<std::ptrdiff_t>(end),
            [](const Mark& a, const Mark& b) { return u_getCombiningClass(a.c) < u_getCombiningClass(b.c); });
        i = end == i ? i + 1 : end;
    }
    if (!composes)
        return marks;
    std::vector<Mark> composed;
    std::ptrdiff_t starter = -1;
    for (const Mark& m : marks) {
        const uint8_t ccc = u_getCombiningClass(m.c);
        if (starter >= 0) {
            const bool adjacent = static_cast<std::ptrdiff_t>(composed.size()) - 1 == starter;
            const uint8_t last = u_getCombiningClass(composed.back().c);
            if (adjacent || (last != 0 && last < ccc)) {
                const UChar32 pair = decompose.composePair(composed[static_cast<size_t>(starter)].c, m.c);
                if (pair >= 0) {
                    Mark& s = composed[static_cast<size_t>(starter)];
                    s.c = pair;
                    s.change += m.change - 1;
                    continue;
                }
            }
        }
        if (ccc == 0)
            starter = static_cast<std::ptrdiff_t>(composed.size());
        composed.push_back(m);
    }
    return composed;
}

/// The alignment of a rewritten stretch (one starter and its marks, as ICU
/// reports them), derived as the normalisation forms grow it; when ICU's
/// result is not what the derivation gives, the new characters take the old
/// characters' places in order and the rest share the last one.
void realign(const icu::Normalizer2& decompose, bool composes, const Piece& piece, size_t from, size_t old_length,
             std::string_view replaced, std::vector<Span>& out) {
    std::vector<size_t> olds; // byte offsets of the old characters
    std::vector<std::string_view> old_texts;
    for (size_t at = from; at < from + old_length; at += char_length_at(piece.text, at)) {
        olds.push_back(at);
        old_texts.push_back(std::string_view(piece.text).substr(at, char_length_at(piece.text, at)));
    }
    std::vector<Mark> marks = derive(decompose, composes, old_texts);
    bool derived = true;
    size_t k = 0;
    for (size_t at = 0; at < replaced.size(); at += char_length_at(replaced, at), ++k)
        derived = derived && k < marks.size() &&
                  static_cast<char32_t>(marks[k].c) == text::decode_scalar(replaced, at).scalar;
    if (!derived || k != marks.size()) {
        marks.assign(k, Mark{0, 0});
        for (size_t j = olds.size(); j < k; ++j)
            marks[j].change = 1;
    }

    Span last = !olds.empty() ? piece.align[olds.front()] : (from > 0 ? piece.align[from - 1] : Span{});
    size_t i = 0, j = 0;
    for (size_t at = 0; at < replaced.size(); at += char_length_at(replaced, at), ++j) {
        if (marks[j].change <= 0 && i < olds.size()) {
            last = piece.align[olds[i]];
            i += static_cast<size_t>(1 - marks[j].change);
        }
        out.insert(out.end(), char_length_at(replaced, at), last);
    }
}

Error icu_failure(UErrorCode code) {
    return Error(fmt::format("normalisation failed: {}", u_errorName(code)));
}

} // namespace

Result<Normalizer> Normalizer::from(const json::Value& config) {
    Normalizer out;
    if (!config.is_null())
        OMBA_TRY(out.add(config, 0));
    return out;
}

Status Normalizer::add(const json::Value& config, int depth) {
    if (depth > file::kMaxSequenceDepth)
        return Error("normalizer sequences nest too deep");
    file::Normalizer step = OMBA_TRY(json::read_value<file::Normalizer>(config));
    if (const auto* sequence = std::get_if<file::NormalizerSequence>(&step)) {
        for (const json::Value& inner : sequence->normalizers)
            OMBA_TRY(add(inner, depth + 1));
        return ok();
    }
    UErrorCode code = U_ZERO_ERROR;
    const bool compatibility = step.index() == 2 || step.index() == 3;
    const bool composes = step.index() == 0 || step.index() == 2;
    const icu::Normalizer2* decompose =
        compatibility ? icu::Normalizer2::getNFKDInstance(code) : icu::Normalizer2::getNFDInstance(code);
    const icu::Normalizer2* form = !composes       ? decompose
                                   : compatibility ? icu::Normalizer2::getNFKCInstance(code)
                                                   : icu::Normalizer2::getNFCInstance(code);
    if (U_FAILURE(code))
        return icu_failure(code);
    m_steps.push_back({form, decompose, composes});
    return ok();
}

Status Normalizer::apply(Piece& piece) const {
    for (const Step& step : m_steps) {
        UErrorCode code = U_ZERO_ERROR;
        const icu::StringPiece source(piece.text.data(), static_cast<int32_t>(piece.text.size()));
        if (step.form->isNormalizedUTF8(source, code) && U_SUCCESS(code))
            continue;
        code = U_ZERO_ERROR;
        std::string text;
        icu::StringByteSink<std::string> sink(&text);
        icu::Edits edits;
        step.form->normalizeUTF8(0, source, sink, &edits, code);
        if (U_FAILURE(code))
            return icu_failure(code);

        std::vector<Span> align;
        align.reserve(text.size());
        icu::Edits::Iterator it = edits.getFineIterator();
        while (it.next(code)) {
            const auto from = static_cast<size_t>(it.sourceIndex());
            const auto old_length = static_cast<size_t>(it.oldLength());
            const auto new_length = static_cast<size_t>(it.newLength());
            if (!it.hasChange()) {
                align.insert(align.end(), piece.align.begin() + static_cast<std::ptrdiff_t>(from),
                             piece.align.begin() + static_cast<std::ptrdiff_t>(from + old_length));
            } else {
                realign(*step.decompose, step.composes, piece, from, old_length,
                        std::string_view(text).substr(align.size(), new_length), align);
            }
        }
        if (U_FAILURE(code))
            return icu_failure(code);
        if (align.size() != text.size())
            return Error("normalisation lost its alignment");
        piece.text = std::move(text);
        piece.align = std::move(align);
    }
    return ok();
}

Result<std::string> Normalizer::normalize(std::string_view text) const {
    Piece piece;
    piece.text = std::string(text);
    piece.align.assign(text.size(), Span{});
    OMBA_TRY(apply(piece));
    return std::move(piece.text);
}

} // namespace omba::tokenizer
