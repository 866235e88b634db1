#include "davidudu/dns/safe_search_reply.h"

namespace omba::dns {

namespace {

constexpr uint32_t kRewriteTtl = 300;

Error fail(std::string_view text) {
    return Error(std::string(text));
}

// The record's RDATA with every name it holds written out uncompressed.
Result<Message> rebuild_rdata(MessageView reply, uint16_t type, size_t start, size_t length) {
    Message out;
    switch (type) {
    case wire::kTypeNs:
    case wire::kTypeCname:
    case wire::kTypePtr:
    case wire::kTypeDname: {
        wire::Name name = OMBA_TRY(wire::parse_name(reply, start));
        wire::encode_name(out, name.text);
        return out;
    }
    case wire::kTypeSoa: {
        wire::Name primary = OMBA_TRY(wire::parse_name(reply, start));
        wire::Name mailbox = OMBA_TRY(wire::parse_name(reply, primary.end));
        if (mailbox.end + 20 > reply.size())
            return fail(wire::errors::kShortSoa);
        wire::encode_name(out, primary.text);
        wire::encode_name(out, mailbox.text);
        out.insert(out.end(), reply.begin() + mailbox.end, reply.begin() + mailbox.end + 20);
        return out;
    }
    case wire::kTypeMx: {
        if (length < 2)
            return fail(wire::errors::kShortMx);
        wire::Name exchange = OMBA_TRY(wire::parse_name(reply, start + 2));
        out.insert(out.end(), reply.begin() + start, reply.begin() + start + 2);
        wire::encode_name(out, exchange.text);
        return out;
    }
    default:
        out.assign(reply.begin() + start, reply.begin() + start + length);
        return out;
    }
}

} // namespace

Result<Message> rewrite_safe_search_reply(MessageView client_message, const wire::Query& query, std::string_view target,
                                          MessageView reply) {
    if (reply.size() < wire::kHeaderSize)
        return fail(wire::errors::kShorterThanHeader);
    uint8_t rcode = reply[3] & 0x0F;
    uint16_t questions = wire::read_u16(reply, 4);
    uint16_t answers = wire::read_u16(reply, 6);
    size_t at = wire::kHeaderSize;
    for (uint16_t i = 0; i < questions; ++i) {
        wire::Name name = OMBA_TRY(wire::parse_name(reply, at));
        if (name.end + 4 > reply.size())
            return fail(wire::errors::kShortMessage);
        at = name.end + 4;
    }

    Message records;
    for (uint16_t i = 0; i < answers; ++i) {
        wire::Name owner = OMBA_TRY(wire::parse_name(reply, at));
        size_t end = owner.end;
        if (end + 4 > reply.size())
            return fail(wire::errors::kShortMessage);
        if (end + 8 > reply.size())
            return fail(wire::errors::kShortRecord);
        if (end + 10 > reply.size())
            return fail(wire::errors::kShortMessage);
        uint16_t type = wire::read_u16(reply, end);
        size_t length = wire::read_u16(reply, end + 8);
        size_t rdata = end + 10;
        if (rdata + length > reply.size())
            return fail(wire::errors::kRdataOffEnd);
        Message rebuilt = OMBA_TRY(rebuild_rdata(reply, type, rdata, length));
        wire::encode_name(records, owner.text);
        records.insert(records.end(), reply.begin() + end, reply.begin() + end + 8); // TYPE, CLASS, TTL
        wire::append_u16(records, static_cast<uint16_t>(rebuilt.size()));
        records.insert(records.end(), rebuilt.begin(), rebuilt.end());
        at = rdata + length;
    }

    Message out = wire::build_answer(client_message, query, rcode, static_cast<uint16_t>(answers + 1));
    Message target_name;
    wire::encode_name(target_name, target);
    wire::append_u16(out, 0xC00C);
    wire::append_u16(out, wire::kTypeCname);
    wire::append_u16(out, 1);
    wire::append_u32(out, kRewriteTtl);
    wire::append_u16(out, static_cast<uint16_t>(target_name.size()));
    out.insert(out.end(), target_name.begin(), target_name.end());
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

} // namespace omba::dns
