#include "duvire/tokenizer/added_tokens.h"

#include <algorithm>

#include "duvire/tokenizer/unicode_props.h"

namespace omba::tokenizer {

void AddedTokenSet::add(Entry entry) {
    if (entry.content.empty())
        return; // a normalised form can be empty too; such a token is never looked for
    for (Entry& existing : m_entries) {
        if (existing.content == entry.content) {
            existing = std::move(entry);
            return;
        }
    }
    const auto index = static_cast<uint32_t>(m_entries.size());
    auto& bucket = m_by_first_byte[static_cast<unsigned char>(entry.content.front())];
    m_entries.push_back(std::move(entry));
    bucket.push_back(index);
    std::stable_sort(bucket.begin(), bucket.end(),
                     [&](uint32_t a, uint32_t b) { return m_entries[a].content.size() > m_entries[b].content.size(); });
}

void AddedTokenSet::split(std::vector<Piece>& pieces) const {
    if (m_entries.empty())
        return;
    std::vector<Piece> out;
    out.reserve(pieces.size());
    for (Piece& piece : pieces) {
        if (piece.added)
            out.push_back(std::move(piece));
        else
            split_one(piece, out);
    }
    pieces = std::move(out);
}

void AddedTokenSet::split_one(Piece& piece, std::vector<Piece>& out) const {
    const std::string_view text = piece.text;
    size_t kept = 0; // text before this offset has gone into pieces already
    for (size_t at = 0; at < text.size();) {
        const Entry* found = nullptr;
        for (uint32_t index : m_by_first_byte[static_cast<unsigned char>(text[at])]) {
            const Entry& e = m_entries[index];
            if (text.compare(at, e.content.size(), e.content) == 0) {
                found = &e;
                break;
            }
        }
        if (!found) {
            ++at;
            continue;
        }
        size_t start = at, stop = at + found->content.size();
        at = stop;
        if (start < kept)
            continue; // inside the white space a stripping token already took
        if (found->single_word &&
            (ends_with_word_char(text.substr(0, start)) || starts_with_word_char(text.substr(stop)))) {
            continue;
        }
        if (found->lstrip)
            start = std::max(kept, start - trailing_run(text.substr(0, start), is_white_space).bytes);
        if (found->rstrip)
            stop += leading_run(text.substr(stop), is_white_space).bytes;
        if (kept < start)
            out.push_back(piece.slice(kept, start));
        Piece token;
        token.added = found->id;
        token.whole = piece.original(start, stop);
        token.text = std::string(text.substr(start, stop - start));
        out.push_back(std::move(token));
        kept = stop;
    }
    if (kept == 0) {
        out.push_back(std::move(piece));
        return;
    }
    if (kept < text.size())
        out.push_back(piece.slice(kept, text.size()));
}

} // namespace omba::tokenizer
