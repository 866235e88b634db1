#include "engine/ledger.h"

#include <array>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "base/crypto/crypto.h"

namespace omba::engine {

namespace {

constexpr size_t kChunkEntries = 1024;

/// Where a verdict payload's canonical text has its parts:
///   {"episode_id":S,"kind":"verdict","rung":N,"verdict":V}
/// and an episode payload's: {"episode":E,"kind":"episode"}. The verdict or
/// episode member is left out when its value is null.
constexpr std::string_view kEpisodeOpen = "{\"episode\":";
constexpr std::string_view kEpisodeClose = ",\"kind\":\"episode\"}";
constexpr std::string_view kEpisodeOnly = "{\"kind\":\"episode\"}";
constexpr std::string_view kVerdictOpen = "{\"episode_id\":";
constexpr std::string_view kVerdictRung = ",\"kind\":\"verdict\",\"rung\":";
constexpr std::string_view kVerdictValue = ",\"verdict\":";

/// Whether the canonical text of `value` differs from its plain JSON text,
/// that is whether it or a member at any depth is null and left out.
bool drops_nulls(const json::Value& value) {
    if (value.is_array()) {
        for (const json::Value& element : value.as_array())
            if (!element.is_null() && drops_nulls(element))
                return true;
        return false;
    }
    if (!value.is_object())
        return false;
    for (const auto& [key, member] : value.as_object())
        if (member.is_null() || drops_nulls(member))
            return true;
    return false;
}

/// Writes the canonical text of a payload; answers, for a verdict, the offset
/// (from where it started) right after its episode id, and 0 for an episode.
size_t write_canonical_payload(std::string& out, const LedgerPayload& payload) {
    const size_t begin = out.size();
    if (const auto* episode = std::get_if<EpisodePayload>(&payload)) {
        if (episode->episode.is_null()) {
            out += kEpisodeOnly;
            return 0;
        }
        out += kEpisodeOpen;
        json::write_canonical(out, episode->episode, json::NullMembers::Drop);
        out += kEpisodeClose;
        return 0;
    }
    const auto& verdict = std::get<VerdictPayload>(payload);
    out += kVerdictOpen;
    json::append_quoted(out, verdict.episode_id);
    const size_t mark = out.size() - begin;
    out += kVerdictRung;
    fmt::format_to(std::back_inserter(out), "{}", verdict.rung);
    if (!verdict.verdict.is_null()) {
        out += kVerdictValue;
        json::write_canonical(out, verdict.verdict, json::NullMembers::Drop);
    }
    out += '}';
    return mark;
}

void append_hex(std::string& out, const crypto::Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    for (uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
}

/// The hashed text: "{seq} {prev_hash} " and the canonical payload.
void start_hashed_text(std::string& out, uint64_t seq, const crypto::Digest* previous) {
    out.clear();
    fmt::format_to(std::back_inserter(out), "{} ", seq);
    if (previous)
        append_hex(out, *previous);
    else
        out += ledger::kGenesisHash;
    out += ' ';
}

} // namespace

struct Ledger::Chunk {
    std::array<crypto::Digest, kChunkEntries> hashes;
    std::array<uint64_t, kChunkEntries + 1> offsets{}; // entry i's canonical text is [offsets[i], offsets[i + 1])
    std::array<uint64_t, kChunkEntries> marks{};       // see write_canonical_payload
    std::string text;
    /// The plain JSON text of the episode or verdict value of the few
    /// entries whose canonical text left null members out, by position.
    std::vector<std::pair<size_t, std::string>> plain_values;
    size_t count = 0;

    std::string_view canonical(size_t at) const {
        return std::string_view(text).substr(offsets[at], offsets[at + 1] - offsets[at]);
    }
    const std::string* plain_value(size_t at) const {
        for (const auto& [position, value] : plain_values)
            if (position == at)
                return &value;
        return nullptr;
    }
};

Ledger::Ledger() = default;
Ledger::~Ledger() = default;
Ledger::Ledger(Ledger&&) noexcept = default;
Ledger& Ledger::operator=(Ledger&&) noexcept = default;

Ledger::Slot Ledger::slot(size_t index) const {
    return {m_chunks[index / kChunkEntries].get(), index % kChunkEntries};
}

LedgerEntry Ledger::append(LedgerPayload payload) {
    if (m_chunks.empty() || m_chunks.back()->count == kChunkEntries) {
        if (!m_chunks.empty())
            m_chunks.back()->text.shrink_to_fit();
        m_chunks.push_back(std::make_unique<Chunk>());
    }
    Chunk& chunk = *m_chunks.back();
    const size_t at = chunk.count;
    const crypto::Digest* previous = nullptr;
    if (m_size > 0) {
        const Slot last = slot(m_size - 1);
        previous = &last.chunk->hashes[last.at];
    }

    LedgerEntry entry;
    entry.seq = m_size;
    entry.prev_hash = previous ? crypto::to_hex(*previous) : std::string(ledger::kGenesisHash);

    // The payload's canonical text is written after the hashed prefix and
    // then appended to the chunk, whose text so only ever grows by appending.
    // Writing it straight into the chunk would let the canonical writer's
    // reserve set the chunk's capacity to the exact length, which some
    // standard libraries (libc++) do even below the current capacity: the
    // whole chunk would then be copied on every entry.
    start_hashed_text(m_scratch, entry.seq, previous);
    const size_t payload_at = m_scratch.size();
    chunk.marks[at] = write_canonical_payload(m_scratch, payload);
    chunk.text.append(m_scratch, payload_at, std::string::npos);
    chunk.offsets[at + 1] = chunk.text.size();
    chunk.hashes[at] = crypto::sha256(m_scratch);

    const json::Value& value = std::holds_alternative<EpisodePayload>(payload)
                                   ? std::get<EpisodePayload>(payload).episode
                                   : std::get<VerdictPayload>(payload).verdict;
    if (value.is_null() || drops_nulls(value))
        chunk.plain_values.emplace_back(at, json::canonical(value, json::NullMembers::Keep));
    ++chunk.count;
    ++m_size;

    entry.hash = crypto::to_hex(chunk.hashes[at]);
    entry.payload = std::move(payload);
    return entry;
}

void Ledger::append_payload_json(std::string& out, const Chunk& chunk, size_t at) const {
    const std::string_view text = chunk.canonical(at);
    const std::string* plain = chunk.plain_value(at);
    const size_t mark = chunk.marks[at];
    if (mark == 0) {
        out += "{\"kind\":\"episode\",\"episode\":";
        if (plain)
            out += *plain;
        else
            out += text.substr(kEpisodeOpen.size(), text.size() - kEpisodeOpen.size() - kEpisodeClose.size());
        out += '}';
        return;
    }
    const size_t rung_begin = mark + kVerdictRung.size();
    const size_t rung_end = text.find_first_of(",}", rung_begin);
    out += "{\"kind\":\"verdict\",\"verdict\":";
    if (plain)
        out += *plain;
    else
        out += text.substr(rung_end + kVerdictValue.size(), text.size() - 1 - rung_end - kVerdictValue.size());
    out += ",\"episode_id\":";
    out += text.substr(kVerdictOpen.size(), mark - kVerdictOpen.size());
    out += ",\"rung\":";
    out += text.substr(rung_begin, rung_end - rung_begin);
    out += '}';
}

void Ledger::append_export_line(std::string& out, size_t index) const {
    const Slot here = slot(index);
    fmt::format_to(std::back_inserter(out), "{{\"seq\":{},\"prev_hash\":\"", index);
    if (index == 0) {
        out += ledger::kGenesisHash;
    } else {
        const Slot before = slot(index - 1);
        append_hex(out, before.chunk->hashes[before.at]);
    }
    out += "\",\"hash\":\"";
    append_hex(out, here.chunk->hashes[here.at]);
    out += "\",\"payload\":";
    append_payload_json(out, *here.chunk, here.at);
    out += '}';
}

LedgerEntry Ledger::entry(size_t index) const {
    const Slot here = slot(index);
    LedgerEntry entry;
    entry.seq = index;
    if (index == 0) {
        entry.prev_hash = std::string(ledger::kGenesisHash);
    } else {
        const Slot before = slot(index - 1);
        entry.prev_hash = crypto::to_hex(before.chunk->hashes[before.at]);
    }
    entry.hash = crypto::to_hex(here.chunk->hashes[here.at]);
    std::string text;
    append_payload_json(text, *here.chunk, here.at);
    // The text was written from a payload a moment ago; it always reads back.
    entry.payload = must(json::read_text<LedgerPayload>(text));
    return entry;
}

std::vector<LedgerEntry> Ledger::entries() const {
    std::vector<LedgerEntry> out;
    out.reserve(m_size);
    for (size_t i = 0; i < m_size; ++i)
        out.push_back(entry(i));
    return out;
}

std::string Ledger::export_jsonl() const {
    std::string out;
    size_t text_bytes = 0;
    for (const auto& chunk : m_chunks)
        text_bytes += chunk->text.size();
    // The canonical texts, two hashes and the keys per entry.
    out.reserve(text_bytes + m_size * 192);
    for (size_t i = 0; i < m_size; ++i) {
        if (i != 0)
            out += '\n';
        append_export_line(out, i);
    }
    return out;
}

ChainVerification Ledger::verify() const {
    ChainVerification result;
    std::string scratch;
    const crypto::Digest* previous = nullptr;
    for (size_t i = 0; i < m_size; ++i) {
        const Slot here = slot(i);
        start_hashed_text(scratch, i, previous);
        scratch += here.chunk->canonical(here.at);
        if (crypto::sha256(scratch) != here.chunk->hashes[here.at])
            result.problems.push_back({i, i, ChainProblemKind::HashMismatch});
        previous = &here.chunk->hashes[here.at];
    }
    result.valid = result.problems.empty();
    return result;
}

namespace ledger {

std::string hex_lower(std::span<const uint8_t> bytes) {
    return crypto::to_hex(bytes);
}

json::Value sort_value(const json::Value& value) {
    switch (value.type()) {
    case json::Value::Type::Array: {
        json::Array out;
        out.reserve(value.as_array().size());
        for (const json::Value& element : value.as_array())
            out.push_back(sort_value(element));
        return json::Value(std::move(out));
    }
    case json::Value::Type::Object: {
        // Members of a json::Value are sorted already; this copy drops the
        // null ones, as the ledger's canonical form does.
        std::vector<json::Member> members;
        members.reserve(value.as_object().size());
        for (const auto& [key, member] : value.as_object())
            if (!member.is_null())
                members.emplace_back(key, sort_value(member));
        return json::Value(json::Object::from_members(std::move(members)));
    }
    default:
        return value;
    }
}

std::string canonical_json(const json::Value& value) {
    return json::canonical(value, json::NullMembers::Drop);
}

Result<std::vector<LedgerEntry>> read_jsonl(std::string_view text) {
    std::vector<LedgerEntry> entries;
    size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        Result<LedgerEntry> entry = json::read_text<LedgerEntry>(line);
        if (!entry.ok())
            return Error(fmt::format("ledger line {}: {}", line_number, entry.error().message));
        entries.push_back(std::move(entry).value());
    }
    return entries;
}

void append_canonical_payload(std::string& out, const LedgerPayload& payload) {
    (void)write_canonical_payload(out, payload);
}

namespace {

/// The digest of an entry; `scratch` holds the hashed text and is reused so
/// that verifying a long chain does not allocate per entry.
crypto::Digest entry_digest(std::string& scratch, uint64_t seq, std::string_view prev_hash,
                            const LedgerPayload& payload) {
    scratch.clear();
    fmt::format_to(std::back_inserter(scratch), "{} {} ", seq, prev_hash);
    append_canonical_payload(scratch, payload);
    return crypto::sha256(scratch);
}

bool hex_equals(const crypto::Digest& digest, std::string_view hex) {
    static constexpr char digits[] = "0123456789abcdef";
    if (hex.size() != digest.size() * 2)
        return false;
    for (size_t i = 0; i < digest.size(); ++i)
        if (hex[2 * i] != digits[digest[i] >> 4] || hex[2 * i + 1] != digits[digest[i] & 0x0F])
            return false;
    return true;
}

} // namespace

std::string compute_entry_hash(uint64_t seq, std::string_view prev_hash, const LedgerPayload& payload) {
    std::string scratch;
    scratch.reserve(512);
    return hex_lower(entry_digest(scratch, seq, prev_hash, payload));
}

ChainVerification verify_chain(std::span<const LedgerEntry> entries) {
    ChainVerification result;
    std::string scratch;
    for (size_t i = 0; i < entries.size(); ++i) {
        const LedgerEntry& entry = entries[i];
        const uint64_t expected_seq = i == 0 ? 0 : entries[i - 1].seq + 1;
        const std::string_view expected_prev = i == 0 ? kGenesisHash : std::string_view(entries[i - 1].hash);
        if (entry.seq != expected_seq)
            result.problems.push_back({i, entry.seq, ChainProblemKind::SeqOutOfOrder});
        if (entry.prev_hash != expected_prev)
            result.problems.push_back({i, entry.seq, ChainProblemKind::PrevHashMismatch});
        if (!hex_equals(entry_digest(scratch, entry.seq, entry.prev_hash, entry.payload), entry.hash))
            result.problems.push_back({i, entry.seq, ChainProblemKind::HashMismatch});
    }
    result.valid = result.problems.empty();
    return result;
}

ChainVerification verify_chain(const Ledger& ledger) {
    return ledger.verify();
}

} // namespace ledger

} // namespace omba::engine
