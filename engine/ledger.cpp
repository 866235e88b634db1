#include "engine/ledger.h"

#include <iterator>

#include <fmt/format.h>

#include "base/crypto/crypto.h"

namespace omba::engine {

namespace {

/// Writes the members of a small object whose keys the caller gives in
/// ascending byte order, leaving out null values as the canonical form does.
class CanonicalObject {
public:
    explicit CanonicalObject(std::string& out) : m_out(out) {}
    ~CanonicalObject() { m_out += m_first ? "{}" : "}"; }

    void value(std::string_view key, const json::Value& v) {
        if (v.is_null())
            return;
        open(key);
        json::write_canonical(m_out, v, json::NullMembers::Drop);
    }
    void text(std::string_view key, std::string_view s) {
        open(key);
        json::append_quoted(m_out, s);
    }
    void number(std::string_view key, uint64_t n) {
        open(key);
        fmt::format_to(std::back_inserter(m_out), "{}", n);
    }

private:
    void open(std::string_view key) {
        m_out += m_first ? '{' : ',';
        m_first = false;
        json::append_quoted(m_out, key);
        m_out += ':';
    }

    std::string& m_out;
    bool m_first = true;
};

} // namespace

const LedgerEntry& Ledger::append(LedgerPayload payload) {
    LedgerEntry entry;
    if (m_entries.empty()) {
        entry.seq = 0;
        entry.prev_hash = std::string(ledger::kGenesisHash);
    } else {
        entry.seq = m_entries.back().seq + 1;
        entry.prev_hash = m_entries.back().hash;
    }
    entry.hash = ledger::compute_entry_hash(entry.seq, entry.prev_hash, payload);
    entry.payload = std::move(payload);
    m_entries.push_back(std::move(entry));
    return m_entries.back();
}

std::string Ledger::export_jsonl() const {
    std::string out;
    // Close to the real size: an entry line is a few hundred bytes.
    out.reserve(m_entries.size() * 384);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i != 0)
            out += '\n';
        json::write(out, m_entries[i]);
    }
    return out;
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
    CanonicalObject object(out);
    if (const auto* episode = std::get_if<EpisodePayload>(&payload)) {
        object.value("episode", episode->episode);
        object.text("kind", "episode");
        return;
    }
    const auto& verdict = std::get<VerdictPayload>(payload);
    object.text("episode_id", verdict.episode_id);
    object.text("kind", "verdict");
    object.number("rung", verdict.rung);
    object.value("verdict", verdict.verdict);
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

} // namespace ledger

} // namespace omba::engine
