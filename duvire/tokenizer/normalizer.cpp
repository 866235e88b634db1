#include "duvire/tokenizer/normalizer.h"

#include <unicode/bytestream.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/json/json.h"
#include "base/text/utf8.h"
#include "duvire/tokenizer/tokenizer_file.h"

namespace omba::tokenizer {

namespace {

// Sequences nest; the JSON reader already bounds the depth, this keeps the
// recursion's own bound obvious.
constexpr int kMaxDepth = 64;

size_t char_length(std::string_view text, size_t at) {
    size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return end - at;
}

/// The alignment of a rewritten stretch (one starter and its marks, as ICU
/// reports them). New characters take the old characters' places in order;
/// a composed character also swallows the old characters right after it
/// that combine backwards, as many as there are more old characters than new
/// ones, and those are dropped (whichever mark was really absorbed); new characters left over when the old ones run
/// out (the rest of a decomposition) share the last place.
void realign(const icu::Normalizer2& step, const Piece& piece, size_t from, size_t old_length,
             std::string_view replaced, std::vector<Span>& out) {
    std::vector<size_t> olds; // byte offsets of the old characters
    for (size_t at = from; at < from + old_length; at += char_length(piece.text, at))
        olds.push_back(at);
    std::vector<size_t> news;
    for (size_t at = 0; at < replaced.size(); at += char_length(replaced, at))
        news.push_back(at);
    auto old_text = [&](size_t i) {
        return std::string_view(piece.text).substr(olds[i], char_length(piece.text, olds[i]));
    };
    auto new_text = [&](size_t j) { return replaced.substr(news[j], char_length(replaced, news[j])); };

    std::ptrdiff_t surplus = static_cast<std::ptrdiff_t>(olds.size()) - static_cast<std::ptrdiff_t>(news.size());
    Span last = !olds.empty() ? piece.align[olds.front()] : (from > 0 ? piece.align[from - 1] : Span{});
    size_t i = 0;
    for (size_t j = 0; j < news.size(); ++j) {
        if (i < olds.size()) {
            last = piece.align[olds[i]];
            const bool composed = new_text(j) != old_text(i);
            ++i;
            while (composed && surplus > 0 && i < olds.size() &&
                   !step.hasBoundaryBefore(static_cast<UChar32>(text::decode_scalar(old_text(i)).scalar))) {
                ++i;
                --surplus;
            }
        }
        out.insert(out.end(), char_length(replaced, news[j]), last);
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
    if (depth > kMaxDepth)
        return Error("normalizer sequences nest too deep");
    file::Normalizer step = OMBA_TRY(json::read_value<file::Normalizer>(config));
    UErrorCode code = U_ZERO_ERROR;
    const icu::Normalizer2* instance = nullptr;
    switch (step.index()) {
    case 0:
        instance = icu::Normalizer2::getNFCInstance(code);
        break;
    case 1:
        instance = icu::Normalizer2::getNFDInstance(code);
        break;
    case 2:
        instance = icu::Normalizer2::getNFKCInstance(code);
        break;
    case 3:
        instance = icu::Normalizer2::getNFKDInstance(code);
        break;
    default:
        for (const json::Value& inner : std::get<file::NormalizerSequence>(step).normalizers)
            OMBA_TRY(add(inner, depth + 1));
        return ok();
    }
    if (U_FAILURE(code))
        return icu_failure(code);
    m_steps.push_back(instance);
    return ok();
}

Status Normalizer::apply(Piece& piece) const {
    for (const icu::Normalizer2* step : m_steps) {
        UErrorCode code = U_ZERO_ERROR;
        const icu::StringPiece source(piece.text.data(), static_cast<int32_t>(piece.text.size()));
        if (step->isNormalizedUTF8(source, code) && U_SUCCESS(code))
            continue;
        code = U_ZERO_ERROR;
        std::string text;
        icu::StringByteSink<std::string> sink(&text);
        icu::Edits edits;
        step->normalizeUTF8(0, source, sink, &edits, code);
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
                realign(*step, piece, from, old_length, std::string_view(text).substr(align.size(), new_length), align);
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
