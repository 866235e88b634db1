#pragma once

// The hash-chained ledger: every closed episode and every verdict, each entry
// hashed over its number, the previous hash and the canonical JSON of its
// payload, so that a changed, removed or reordered entry shows.
//
// Hash rule: hex SHA-256 of "{seq} {prev_hash} {canonical payload}", where the
// canonical form sorts object keys by their bytes, drops null members and
// writes no white space.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"

namespace omba::engine {

struct EpisodePayload {
    json::Value episode; ///< the episode's JSON value
};

struct VerdictPayload {
    json::Value verdict;    ///< the verdict's JSON value
    std::string episode_id; ///< "none" when no episode was open, "override" for an override
    uint8_t rung = 0;       ///< the rung that accompanied the verdict
};

/// Written as an object whose first key is "kind" ("episode" or "verdict").
using LedgerPayload = std::variant<EpisodePayload, VerdictPayload>;

struct LedgerEntry {
    uint64_t seq = 0;
    std::string prev_hash; ///< 64 × "0" for the first entry
    std::string hash;      ///< 64 lowercase hexadecimal digits
    LedgerPayload payload;
};

enum class ChainProblemKind : uint8_t { SeqOutOfOrder, PrevHashMismatch, HashMismatch };

struct ChainProblem {
    size_t index = 0; ///< position in the list given
    uint64_t seq = 0; ///< the entry's stored seq
    ChainProblemKind kind = ChainProblemKind::SeqOutOfOrder;

    bool operator==(const ChainProblem&) const = default;
};

struct ChainVerification {
    bool valid = true;
    std::vector<ChainProblem> problems; ///< in entry order, then in kind order
};

/// The ledger keeps each entry as the canonical text of its payload (what
/// is hashed) and its hash as 32 bytes, in chunks of entries; the number and
/// the previous hash follow from the position. Entries are handed out as
/// `LedgerEntry` values made on request.
class Ledger {
public:
    Ledger();
    ~Ledger();
    Ledger(Ledger&&) noexcept;
    Ledger& operator=(Ledger&&) noexcept;
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    /// Appends and answers the new entry.
    LedgerEntry append(LedgerPayload payload);

    /// One compact JSON object per entry, joined by line feeds, none after the
    /// last; the empty ledger gives the empty text.
    std::string export_jsonl() const;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    /// The entry at `index` (< size()).
    LedgerEntry entry(size_t index) const;
    /// Every entry, in append order.
    std::vector<LedgerEntry> entries() const;

    /// The chain check of `ledger::verify_chain` on the kept form.
    ChainVerification verify() const;

private:
    struct Chunk;
    struct Slot {
        const Chunk* chunk;
        size_t at;
    };
    Slot slot(size_t index) const;
    void append_export_line(std::string& out, size_t index) const;
    /// The payload's JSON form as the export writes it.
    void append_payload_json(std::string& out, const Chunk& chunk, size_t at) const;

    std::vector<std::unique_ptr<Chunk>> m_chunks; // all full but the last
    size_t m_size = 0;
    std::string m_scratch; // the hashed text of the entry being appended
};

namespace ledger {

/// 64 times "0": the prev_hash of the first entry.
inline constexpr std::string_view kGenesisHash = "0000000000000000000000000000000000000000000000000000000000000000";

std::string hex_lower(std::span<const uint8_t> bytes);
/// The value without null object members, at every depth (keys stay sorted).
json::Value sort_value(const json::Value& value);
std::string canonical_json(const json::Value& value);
/// Appends the canonical text of a payload, without building its value tree.
void append_canonical_payload(std::string& out, const LedgerPayload& payload);
std::string compute_entry_hash(uint64_t seq, std::string_view prev_hash, const LedgerPayload& payload);
ChainVerification verify_chain(std::span<const LedgerEntry> entries);
ChainVerification verify_chain(const Ledger& ledger);
/// Reads an exported ledger back, one entry per line; the payloads' values
/// are brought into sorted form so that they hash as they were written.
[[nodiscard]] Result<std::vector<LedgerEntry>> read_jsonl(std::string_view text);

} // namespace ledger

} // namespace omba::engine

namespace omba::json {

template <> struct Record<engine::EpisodePayload> {
    static constexpr std::string_view name = "EpisodePayload";
    static constexpr auto members = json::members(required("episode", &engine::EpisodePayload::episode));
};

template <> struct Record<engine::VerdictPayload> {
    static constexpr std::string_view name = "VerdictPayload";
    static constexpr auto members = json::members(required("verdict", &engine::VerdictPayload::verdict),
                                                  required("episode_id", &engine::VerdictPayload::episode_id),
                                                  required("rung", &engine::VerdictPayload::rung));
};

template <> struct Union<engine::LedgerPayload> {
    static constexpr std::string_view name = "LedgerPayload";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 2> words{"episode", "verdict"};
    static constexpr std::array<std::string_view, 2> variants{"Episode", "Verdict"};
};

template <> struct Record<engine::LedgerEntry> {
    static constexpr std::string_view name = "LedgerEntry";
    static constexpr auto members = json::members(
        required("seq", &engine::LedgerEntry::seq), required("prev_hash", &engine::LedgerEntry::prev_hash),
        required("hash", &engine::LedgerEntry::hash), required("payload", &engine::LedgerEntry::payload));
};

} // namespace omba::json
