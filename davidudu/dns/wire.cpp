#include "davidudu/dns/wire.h"

#include <ostream>

namespace omba::dns::wire {

namespace {

Error fail(std::string_view text) {
    return Error(std::string(text));
}

constexpr size_t kMaxNameTotal = 255;
constexpr int kMaxJumps = 32;

template <class Text> void append_label_text(Text& out, const uint8_t* label, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = label[i];
        if (byte >= 'A' && byte <= 'Z') {
            out.push_back(static_cast<char>(byte + ('a' - 'A')));
        } else if (byte >= 0x80) {
            // ISO-8859-1 read, UTF-8 written.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
}

template <class Text> Result<size_t> read_name(MessageView message, size_t start, Text& text);

// Where only a name's end is wanted, its text goes nowhere.
struct NoText {
    void push_back(char) {}
};

// Skips one resource record starting at `at`; returns the next record's start.
Result<size_t> skip_record(MessageView message, size_t at) {
    NoText text;
    const size_t owner_end = OMBA_TRY(read_name(message, at, text));
    size_t fixed_end = owner_end + 10;
    if (fixed_end > message.size())
        return fail(errors::kShortMessage);
    size_t next = fixed_end + read_u16(message, owner_end + 8);
    if (next > message.size())
        return fail(errors::kRecordOffEnd);
    return next;
}

// Walks the records after the question (ending at `question_end`) and calls
// `visit` with the offset of each OPT record's CLASS, its UDP payload size.
template <class Visit> Status visit_opt_sizes(MessageView message, size_t question_end, Visit&& visit) {
    uint16_t additional = read_u16(message, 10);
    if (additional == 0)
        return ok();
    size_t at = question_end;
    uint32_t skipped = static_cast<uint32_t>(read_u16(message, 6)) + read_u16(message, 8);
    for (uint32_t i = 0; i < skipped; ++i)
        at = OMBA_TRY(skip_record(message, at));
    for (uint16_t i = 0; i < additional; ++i) {
        NoText text;
        const size_t owner_end = OMBA_TRY(read_name(message, at, text));
        if (owner_end + 2 > message.size())
            return fail(errors::kShortMessage);
        if (read_u16(message, owner_end) == kTypeOpt) {
            if (owner_end + 4 > message.size())
                return fail(errors::kShortMessage);
            visit(owner_end + 2);
        }
        at = OMBA_TRY(skip_record(message, at));
    }
    return ok();
}

// Reads the name at `start` into `text`; answers the first byte after the
// name's own bytes.
template <class Text> Result<size_t> read_name(MessageView message, size_t start, Text& text) {
    const size_t size = message.size();
    if (start >= size)
        return fail(errors::kNameOffEnd);
    size_t name_end = 0;
    size_t offset = start;
    size_t total = 0;
    int jumps = 0;
    bool jumped = false;
    bool first_label = true;
    while (true) {
        uint8_t byte = message[offset];
        if ((byte & 0xC0) == 0xC0) {
            if (offset + 2 > size)
                return fail(errors::kShortMessage);
            if (++jumps > kMaxJumps)
                return fail(errors::kBadPointer);
            size_t target = (static_cast<size_t>(byte & 0x3F) << 8) | message[offset + 1];
            if (target >= size)
                return fail(errors::kBadPointer);
            if (!jumped) {
                name_end = offset + 2;
                jumped = true;
            }
            offset = target;
            continue;
        }
        if ((byte & 0xC0) != 0)
            return fail(errors::kLabelType);
        if (byte == 0) {
            if (!jumped)
                name_end = offset + 1;
            return name_end;
        }
        if (offset + 1 + byte > size)
            return fail(errors::kLabelOffEnd);
        total += byte + 1;
        if (total > kMaxNameTotal)
            return fail(errors::kNameTooLong);
        if (!first_label)
            text.push_back('.');
        first_label = false;
        append_label_text(text, message.data() + offset + 1, byte);
        offset += 1 + byte;
        if (offset >= size)
            return fail(errors::kNameOffEnd);
    }
}

} // namespace

Result<Name> parse_name(MessageView message, size_t start) {
    Name name;
    name.end = OMBA_TRY(read_name(message, start, name.text));
    return name;
}

std::ostream& operator<<(std::ostream& out, const NameText& name) {
    return out << name.view();
}

Result<Query> parse_query(MessageView message) {
    if (message.size() < kHeaderSize)
        return fail(errors::kShorterThanHeader);
    Query query;
    query.id = read_u16(message, 0);
    query.flags = read_u16(message, 2);
    if ((query.flags & 0x8000) != 0)
        return fail(errors::kNotAQuery);
    if (read_u16(message, 4) != 1)
        return fail(errors::kOneQuestion);
    const size_t name_end = OMBA_TRY(read_name(message, kHeaderSize, query.name));
    if (name_end + 4 > message.size())
        return fail(errors::kShortMessage);
    query.qtype = read_u16(message, name_end);
    query.qclass = read_u16(message, name_end + 2);
    query.question_end = name_end + 4;

    OMBA_TRY(visit_opt_sizes(message, query.question_end, [&](size_t at) {
        size_t limit = read_u16(message, at);
        query.udp_limit = limit < 512 ? 512 : limit > 4096 ? 4096 : limit;
    }));
    return query;
}

void cap_udp_payload_size(Message& message, uint16_t most) {
    Result<Query> query = parse_query(message);
    if (!query.ok())
        return;
    (void)visit_opt_sizes(message, query->question_end, [&](size_t at) {
        if (read_u16(message, at) <= most)
            return;
        message[at] = static_cast<uint8_t>(most >> 8);
        message[at + 1] = static_cast<uint8_t>(most);
    });
}

Message build_answer(MessageView query_message, const Query& query, uint8_t rcode, uint16_t answer_count) {
    Message out;
    build_answer_into(out, query_message, query, rcode, answer_count);
    return out;
}

void build_answer_into(Message& out, MessageView query_message, const Query& query, uint8_t rcode,
                       uint16_t answer_count) {
    out.clear();
    out.reserve(query.question_end + 32);
    append_u16(out, query.id);
    append_u16(out, static_cast<uint16_t>((query.flags & 0x7900) | 0x8080 | (rcode & 0x7F)));
    append_u16(out, 1);
    append_u16(out, answer_count);
    append_u16(out, 0);
    append_u16(out, 0);
    out.insert(out.end(), query_message.begin() + kHeaderSize, query_message.begin() + query.question_end);
}

Message build_query(uint16_t id, std::string_view name, uint16_t qtype) {
    Message out;
    out.reserve(kHeaderSize + name.size() + 6);
    append_u16(out, id);
    append_u16(out, 0x0100);
    append_u16(out, 1);
    append_u16(out, 0);
    append_u16(out, 0);
    append_u16(out, 0);
    encode_name(out, name);
    append_u16(out, qtype);
    append_u16(out, 1);
    return out;
}

void encode_name(Message& out, std::string_view name) {
    while (!name.empty()) {
        size_t dot = name.find('.');
        std::string_view piece = name.substr(0, dot);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        if (piece.empty())
            continue;
        if (piece.size() > 63)
            piece = piece.substr(0, 63);
        out.push_back(static_cast<uint8_t>(piece.size()));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.push_back(0);
}

} // namespace omba::dns::wire
