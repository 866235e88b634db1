#pragma once

// The few DNS messages the local resolver reads and writes: a client's query,
// the header-and-question skeleton of the answers it writes itself, the query
// it sends upstream for a safe-search target, and domain names. Pure
// functions; failures are fixed texts.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace omba::dns {

/// One DNS message on the wire.
using Message = std::vector<uint8_t>;
using MessageView = std::span<const uint8_t>;

namespace wire {

/// The fixed failure texts of the DNS readers.
namespace errors {
inline constexpr std::string_view kShorterThanHeader = "shorter than a header";
inline constexpr std::string_view kNotAQuery = "not a query";
inline constexpr std::string_view kOneQuestion = "one question expected";
inline constexpr std::string_view kShortMessage = "short message";
inline constexpr std::string_view kRecordOffEnd = "record runs off the end";
inline constexpr std::string_view kNameOffEnd = "name runs off the end";
inline constexpr std::string_view kNameTooLong = "name too long";
inline constexpr std::string_view kLabelOffEnd = "label runs off the end";
inline constexpr std::string_view kBadPointer = "bad compression pointer";
inline constexpr std::string_view kLabelType = "unsupported label type";
inline constexpr std::string_view kShortRecord = "short record";
inline constexpr std::string_view kRdataOffEnd = "rdata runs off the end";
inline constexpr std::string_view kShortSoa = "short SOA";
inline constexpr std::string_view kShortMx = "short MX";
} // namespace errors

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeNs = 2;
inline constexpr uint16_t kTypeCname = 5;
inline constexpr uint16_t kTypeSoa = 6;
inline constexpr uint16_t kTypePtr = 12;
inline constexpr uint16_t kTypeMx = 15;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kTypeDname = 39;
inline constexpr uint16_t kTypeOpt = 41;

inline constexpr uint8_t kNoError = 0;
inline constexpr uint8_t kFormErr = 1;
inline constexpr uint8_t kServFail = 2;
inline constexpr uint8_t kNxDomain = 3;

/// A name's text held in place, so reading a query allocates nothing: the
/// longest name a message carries fits even with every byte written as two.
class NameText {
public:
    static constexpr size_t kCapacity = 512;

    std::string_view view() const { return {m_bytes, m_length}; }
    operator std::string_view() const { return view(); }
    size_t size() const { return m_length; }
    bool empty() const { return m_length == 0; }
    /// Within kCapacity, which a name of at most 255 bytes never passes.
    void push_back(char c) { m_bytes[m_length++] = c; }

    friend bool operator==(const NameText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const NameText& a, const NameText& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const NameText& name);

private:
    char m_bytes[kCapacity];
    size_t m_length = 0;
};

/// A client's query as the resolver needs it.
struct Query {
    /// Labels joined with ".", ASCII letters lower-cased, no trailing dot; the
    /// root is the empty text. Bytes of 0x80 and above read as ISO-8859-1.
    NameText name;
    /// The first byte after QNAME, QTYPE and QCLASS.
    size_t question_end = 0;
    /// 512, or the CLASS of the last OPT record clamped to 512..4096.
    size_t udp_limit = 512;
    uint16_t id = 0;
    /// The whole flags word as received.
    uint16_t flags = 0;
    uint16_t qtype = 0;
    uint16_t qclass = 0;
};

/// A name read from a message and the first byte after its own bytes.
struct Name {
    std::string text;
    size_t end = 0;
};

inline uint16_t read_u16(MessageView message, size_t at) {
    return static_cast<uint16_t>((message[at] << 8) | message[at + 1]);
}
inline void append_u16(Message& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
inline void append_u32(Message& out, uint32_t value) {
    append_u16(out, static_cast<uint16_t>(value >> 16));
    append_u16(out, static_cast<uint16_t>(value));
}

/// Reads the possibly compressed name at `start`.
[[nodiscard]] Result<Name> parse_name(MessageView message, size_t start);

[[nodiscard]] Result<Query> parse_query(MessageView message);

/// Lowers the UDP payload size of every OPT record of a readable query to at
/// most `most`, so no server answers with more than the asker can receive.
/// Anything else is left as it is.
void cap_udp_payload_size(Message& message, uint16_t most);

/// A response header (QR and RA set, opcode and RD kept, the code given) and
/// the query's question exactly as the client sent it.
Message build_answer(MessageView query_message, const Query& query, uint8_t rcode, uint16_t answer_count);
/// The same into `out`, whose room is kept.
void build_answer_into(Message& out, MessageView query_message, const Query& query, uint8_t rcode,
                       uint16_t answer_count);

/// A complete recursive query for `name` of type `qtype`, class IN.
Message build_query(uint16_t id, std::string_view name, uint16_t qtype);

/// Appends the uncompressed wire form of `name`.
void encode_name(Message& out, std::string_view name);

} // namespace wire
} // namespace omba::dns
