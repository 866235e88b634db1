#include "davidudu/dns/wire.h"

#include <gtest/gtest.h>

#include "davidudu/dns/tests/peers.h"

namespace omba::dns::wire {
namespace {

using testing::make_query;

Message header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an = 0, uint16_t ns = 0, uint16_t ar = 0) {
    Message out;
    for (uint16_t value : {id, flags, qd, an, ns, ar})
        append_u16(out, value);
    return out;
}

void append(Message& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

std::string error_of(MessageView message) {
    Result<Query> query = parse_query(message);
    return query.ok() ? std::string("ok") : query.error().message;
}

TEST(WireParseQuery, RefusesWhatIsNotOneWholeQuestion) {
    struct Case {
        const char* what;
        Message message;
        const char* error;
    };
    Message three_after_name = header(1, 0, 1);
    append(three_after_name, {1, 'a', 0, 0, 1, 0});
    Message qr_set = header(1, 0x8000, 0);
    Message record_off_end = make_query("a.test", 1);
    record_off_end[7] = 1; // ANCOUNT 1
    record_off_end[11] = 1;
    append(record_off_end, {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 9, 1});
    Message short_record = make_query("a.test", 1);
    short_record[7] = 1;
    short_record[11] = 1;
    append(short_record, {0xC0, 0x0C, 0, 1, 0, 1});
    Message opt_without_class = make_query("a.test", 1);
    opt_without_class[11] = 1;
    append(opt_without_class, {0, 0, 41});
    std::vector<Case> cases = {
        {"11 bytes", Message(11, 0), "shorter than a header"},
        {"QR set", qr_set, "not a query"},
        {"no question", header(1, 0, 0), "one question expected"},
        {"two questions", header(1, 0, 2), "one question expected"},
        {"name then three bytes", three_after_name, "short message"},
        {"answer runs off the end", record_off_end, "record runs off the end"},
        {"answer cut in its fixed part", short_record, "short message"},
        {"OPT cut before its class", opt_without_class, "short message"},
        {"empty question name", header(1, 0, 1), "name runs off the end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.message), c.error) << c.what;
}

TEST(WireParseQuery, ReadsTheQuestionAndTheHeader) {
    Message message = header(0xBEEF, 0x0120, 1);
    append(message, {3, 'W', 'w', 'W', 4, 'T', 'e', 's', 't', 0, 0, 28, 0, 1});
    Result<Query> query = parse_query(message);
    ASSERT_TRUE(query.ok()) << query.error().message;
    EXPECT_EQ(query->name, "www.test");
    EXPECT_EQ(query->id, 0xBEEF);
    EXPECT_EQ(query->flags, 0x0120);
    EXPECT_EQ(query->qtype, 28);
    EXPECT_EQ(query->qclass, 1);
    EXPECT_EQ(query->question_end, message.size());
    EXPECT_EQ(query->udp_limit, 512u);
}

TEST(WireParseQuery, WithoutAdditionalRecordsTheOtherSectionsAreNotRead) {
    Message message = make_query("a.test", 1);
    message[7] = 3; // ANCOUNT 3 with nothing behind the question
    Result<Query> query = parse_query(message);
    ASSERT_TRUE(query.ok()) << query.error().message;
    EXPECT_EQ(query->udp_limit, 512u);
}

TEST(WireParseQuery, TheLastOptRecordGivesTheClampedUdpLimit) {
    for (auto [advertised, limit] :
         std::vector<std::pair<uint16_t, size_t>>{{100, 512}, {512, 512}, {1232, 1232}, {4096, 4096}, {65535, 4096}}) {
        Result<Query> query = parse_query(make_query("a.test", 1, 1, advertised));
        ASSERT_TRUE(query.ok());
        EXPECT_EQ(query->udp_limit, limit) << advertised;
    }
    Message two = make_query("a.test", 1, 1, 1232);
    two[11] = 2;
    append(two, {0, 0, 41, 0x07, 0xD0, 0, 0, 0, 0, 0, 0}); // second OPT, 2000
    Result<Query> query = parse_query(two);
    ASSERT_TRUE(query.ok()) << query.error().message;
    EXPECT_EQ(query->udp_limit, 2000u);
}

// A query with two OPT records, advertising `first` and then 2000.
Message two_opt_records(uint16_t first) {
    Message two = make_query("a.test", 1, 1, first);
    two[11] = 2;
    append(two, {0, 0, 41, 0x07, 0xD0, 0, 0, 0, 0, 0, 0});
    return two;
}

TEST(WireCapUdpPayloadSize, LowersEveryLargerOptSizeAndLeavesTheRest) {
    Message unreadable = make_query("a.test", 1, 1, 8192);
    unreadable.pop_back(); // its RDLENGTH runs off the end
    struct Case {
        const char* desc;
        Message query;
        Message expected;
    };
    const Case cases[] = {
        {"no OPT record", make_query("a.test", 1, 1), make_query("a.test", 1, 1)},
        {"a larger size", make_query("a.test", 1, 1, 65535), make_query("a.test", 1, 1, 4096)},
        {"exactly the cap", make_query("a.test", 1, 1, 4096), make_query("a.test", 1, 1, 4096)},
        {"a smaller size", make_query("a.test", 1, 1, 1232), make_query("a.test", 1, 1, 1232)},
        {"two OPT records", two_opt_records(65535), two_opt_records(4096)},
        {"not a readable query", unreadable, unreadable},
    };
    for (const Case& c : cases) {
        Message capped = c.query;
        cap_udp_payload_size(capped, 4096);
        EXPECT_EQ(capped, c.expected) << c.desc;
    }
}

// A message whose name at offset 12 is reached through `jumps` pointers.
Message pointer_chain(int jumps) {
    Message message = header(1, 0, 1);
    // Pointers at 12, 14, ...; each points at the next; the last one at a label.
    size_t label_at = 12 + 2 * static_cast<size_t>(jumps);
    for (int i = 0; i < jumps; ++i) {
        size_t target = i + 1 < jumps ? 12 + 2 * static_cast<size_t>(i + 1) : label_at;
        append(message, {static_cast<uint8_t>(0xC0 | (target >> 8)), static_cast<uint8_t>(target)});
    }
    append(message, {1, 'a', 0, 0, 1, 0, 1});
    return message;
}

TEST(WireParseName, FollowsPointersUpToThirtyTwoJumps) {
    Result<Name> name = parse_name(pointer_chain(32), 12);
    ASSERT_TRUE(name.ok()) << name.error().message;
    EXPECT_EQ(name->text, "a");
    EXPECT_EQ(name->end, 14u); // just after the first pointer

    EXPECT_EQ(parse_name(pointer_chain(33), 12).error().message, "bad compression pointer");

    Message self = header(1, 0, 1);
    append(self, {0xC0, 12});
    EXPECT_EQ(parse_name(self, 12).error().message, "bad compression pointer");

    Message outside = header(1, 0, 1);
    append(outside, {0xC0, 200});
    EXPECT_EQ(parse_name(outside, 12).error().message, "bad compression pointer");
}

TEST(WireParseName, EdgeCases) {
    struct Case {
        const char* what;
        Message message;
        const char* error; // nullptr: reads as `text`
        const char* text;
        size_t end;
    };
    auto with = [](std::initializer_list<uint8_t> bytes) {
        Message message = header(1, 0, 1);
        append(message, bytes);
        return message;
    };
    std::vector<Case> cases = {
        {"pointer byte last", with({0xC0}), "short message", nullptr, 0},
        {"0x40 label type", with({0x40, 0}), "unsupported label type", nullptr, 0},
        {"0x80 label type", with({0x80, 0}), "unsupported label type", nullptr, 0},
        {"label past the end", with({5, 'a', 'b'}), "label runs off the end", nullptr, 0},
        {"no end after a label", with({1, 'a'}), "name runs off the end", nullptr, 0},
        {"root", with({0}), nullptr, "", 13},
        {"upper case and latin-1", with({2, 0x41, 0xE9, 0}), nullptr, "a\xC3\xA9", 16},
        {"dot inside a label stays", with({3, 'a', '.', 'b', 0}), nullptr, "a.b", 17},
    };
    for (const Case& c : cases) {
        Result<Name> name = parse_name(c.message, 12);
        if (c.error) {
            EXPECT_EQ(name.ok() ? "ok" : name.error().message, c.error) << c.what;
        } else {
            ASSERT_TRUE(name.ok()) << c.what << ": " << name.error().message;
            EXPECT_EQ(name->text, c.text) << c.what;
            EXPECT_EQ(name->end, c.end) << c.what;
        }
    }
    EXPECT_EQ(parse_name(with({0}), 99).error().message, "name runs off the end");
}

// Labels of the given lengths ('x' bytes), then the root.
Message name_of_lengths(const std::vector<uint8_t>& lengths) {
    Message message = header(1, 0, 1);
    for (uint8_t length : lengths) {
        message.push_back(length);
        message.insert(message.end(), length, 'x');
    }
    message.push_back(0);
    return message;
}

TEST(WireParseName, TwoHundredFiftyFiveBytesOfLabelsAreTheLimit) {
    // 63+1 three times is 192; 62+1 makes 255.
    Result<Name> longest = parse_name(name_of_lengths({63, 63, 63, 62}), 12);
    ASSERT_TRUE(longest.ok()) << longest.error().message;
    EXPECT_EQ(longest->text.size(), 254u); // 251 letters and 3 dots
    EXPECT_EQ(parse_name(name_of_lengths({63, 63, 63, 63}), 12).error().message, "name too long");
}

TEST(WireEncodeName, SkipsEmptyPiecesAndCutsLongOnes) {
    Message out;
    encode_name(out, "a..b.");
    EXPECT_EQ(out, (Message{1, 'a', 1, 'b', 0}));
    out.clear();
    encode_name(out, "");
    EXPECT_EQ(out, Message{0});
    out.clear();
    encode_name(out, std::string(70, 'z'));
    ASSERT_EQ(out.size(), 65u);
    EXPECT_EQ(out[0], 63);
    EXPECT_EQ(out[64], 0);
    out.clear();
    encode_name(out, "\xC3\xA9");
    EXPECT_EQ(out, (Message{2, 0xC3, 0xA9, 0}));
}

TEST(WireBuildAnswer, KeepsTheClientsQuestionBytesAndSetsTheFlags) {
    Message query = header(0x4242, 0x7FFF & ~0x8000, 1);
    append(query, {3, 'W', 'w', 'W', 4, 'T', 'E', 's', 't', 0, 0, 1, 0, 1});
    Result<Query> parsed = parse_query(query);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->name, "www.test");
    Message answer = build_answer(query, *parsed, 3, 2);
    Message expected = header(0x4242, static_cast<uint16_t>((0x7FFF & 0x7900) | 0x8080 | 3), 1, 2);
    expected.insert(expected.end(), query.begin() + 12, query.end());
    EXPECT_EQ(answer, expected);
}

TEST(WireBuildQuery, IsARecursiveQuestionWithoutOpt) {
    Message query = build_query(0x0102, "safe.test", 28);
    Message expected = header(0x0102, 0x0100, 1);
    append(expected, {4, 's', 'a', 'f', 'e', 4, 't', 'e', 's', 't', 0, 0, 28, 0, 1});
    EXPECT_EQ(query, expected);
}

} // namespace
} // namespace omba::dns::wire
