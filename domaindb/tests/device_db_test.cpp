#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "domaindb/device_db.h"
#include "domaindb/tests/fixtures.h"
#include "domaindb/transducer_builder.h"

namespace omba::domaindb {
namespace {

using testing::header_json;
using testing::raw_file;
using testing::to_bytes;

std::vector<uint8_t> map_of(std::vector<std::pair<std::string, uint64_t>> keys) {
    std::sort(keys.begin(), keys.end());
    fst::MapBuilder builder;
    for (const auto& [key, value] : keys)
        must(builder.insert(key, value));
    return builder.finish();
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

std::vector<uint8_t> trailer(size_t signature_bytes, std::string_view magic) {
    // Sized once and filled in place: g++ 12 at -O3 misreads an insert after
    // the fill as a write past the end.
    std::vector<uint8_t> out(signature_bytes + magic.size(), 0xAB);
    std::copy(magic.begin(), magic.end(), out.begin() + static_cast<long>(signature_bytes));
    return out;
}

Result<DeviceDb> parse(std::vector<uint8_t> bytes, const std::optional<PinnedKey>& key = std::nullopt) {
    return DeviceDb::parse(testing::shared(std::move(bytes)), key);
}

TEST(DeviceDbParse, RefusesEachFaultWithItsText) {
    struct Case {
        const char* desc;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    const std::string header = header_json();
    const std::vector<uint8_t> map = map_of({{"test.example", 1}});
    const std::vector<uint8_t> good = raw_file(header, map, "");
    const size_t after_header = 12 + header.size();
    const size_t after_map = after_header + 8 + map.size();

    std::vector<uint8_t> oversized_header = to_bytes("OMBADB01");
    testing::put_le(oversized_header, 1000, 4);
    oversized_header.resize(40, ' ');

    std::vector<uint8_t> huge_map = prefix(good, after_header);
    testing::put_le(huge_map, UINT64_MAX, 8);
    huge_map.resize(huge_map.size() + 64, 0);

    std::vector<uint8_t> huge_rows = prefix(good, after_map);
    testing::put_le(huge_rows, UINT64_MAX - 3, 8);

    std::vector<uint8_t> short_map(35, 0);
    short_map[0] = 3;
    std::vector<uint8_t> map_version4 = testing::empty_section();
    map_version4[0] = 4;

    const Case cases[] = {
        {"7 bytes", to_bytes("OMBADB0"), "not a usable device file: the magic is cut short"},
        {"empty file", {}, "not a usable device file: the magic is cut short"},
        {"wrong magic", to_bytes("OMBADB02\0\0\0\0"), "not a usable device file: wrong magic"},
        {"magic only", to_bytes("OMBADB01"), "not a usable device file: the header length is cut short"},
        {"header longer than the file", oversized_header, "not a usable device file: the header is cut short"},
        {"no map length", prefix(good, after_header + 7), "not a usable device file: the map length is cut short"},
        {"map cut short", prefix(good, after_header + 8 + map.size() - 1),
         "not a usable device file: the map is cut short"},
        {"map length near 2^64", huge_map, "not a usable device file: the map is cut short"},
        {"no path-rows length", prefix(good, after_map + 3),
         "not a usable device file: the path rows length is cut short"},
        {"path rows cut short", prefix(raw_file(header, map, "a.test\t\t1\n"), after_map + 8 + 4),
         "not a usable device file: the path rows is cut short"},
        {"path-rows length near 2^64", huge_rows, "not a usable device file: the path rows is cut short"},
        {"format 2",
         raw_file(R"({"format":2,"built_at":"","tier":"","domains":0,"path_rows":0,"categories":[],"sources":[]})", map,
                  ""),
         "not a usable device file: format 2 (this reader knows 1)"},
        {"rows not UTF-8", raw_file(header, map, "a.test\t\xff\t1"),
         "not a usable device file: path rows are not UTF-8"},
        {"71 bytes after the rows", raw_file(header, map, "", trailer(63, "OMBASIG1")),
         "not a usable device file: trailing bytes after the path rows"},
        {"73 bytes after the rows", raw_file(header, map, "", trailer(65, "OMBASIG1")),
         "not a usable device file: trailing bytes after the path rows"},
        {"72 bytes with the wrong end", raw_file(header, map, "", trailer(64, "OMBASIG2")),
         "not a usable device file: trailing bytes after the path rows"},
        {"one stray byte", raw_file(header, map, "", {0}),
         "not a usable device file: trailing bytes after the path rows"},
        {"map of 35 bytes", raw_file(header, short_map, ""),
         "not a usable device file: map: a section of 35 bytes is too short"},
        {"map version 4", raw_file(header, map_version4, ""), "not a usable device file: map: unknown version 4"},
        {"map with root 0 and nodes",
         raw_file(
             header,
             [] {
                 testing::SectionFixture s(3);
                 s.add({0x40});
                 return s.finish(0, 0);
             }(),
             ""),
         "not a usable device file: map: root address 0 in a section of 37 bytes"},
    };
    for (const Case& c : cases) {
        auto db = parse(c.bytes);
        ASSERT_FALSE(db.ok()) << c.desc;
        EXPECT_EQ(db.error().message, c.error) << c.desc;
        EXPECT_TRUE(db.error().is(device::ErrorKind::Format)) << c.desc;
    }
}

TEST(DeviceDbParse, HeaderFaultsCarryTheJsonReadersText) {
    struct Case {
        const char* desc;
        std::string header;
        std::string error;
    };
    const Case cases[] = {
        {"missing tier", R"({"format":1,"built_at":"","domains":0,"path_rows":0,"categories":[],"sources":[]})",
         "not a usable device file: header: missing field `tier` at line 1 column 81"},
        {"a key given twice",
         R"({"format":1,"tier":"a","tier":"b","built_at":"","domains":0,"path_rows":0,"categories":[],"sources":[]})",
         "not a usable device file: header: duplicate field `tier` at line 1 column 29"},
        {"text after the value", header_json() + " x",
         fmt::format("not a usable device file: header: trailing characters at line 1 column {}",
                     header_json().size() + 2)},
        {"not JSON", "{", "not a usable device file: header: EOF while parsing an object at line 1 column 1"},
        {"format is text", R"({"format":"1"})",
         "not a usable device file: header: invalid type: string \"1\", expected u32 at line 1 column 13"},
        {"source note without homepage",
         R"({"format":1,"built_at":"","tier":"","domains":0,"path_rows":0,"categories":[],)"
         R"("sources":[{"key":"k","name":"n","license":"l"}]})",
         "not a usable device file: header: missing field `homepage` at line 1 column 125"},
        {"empty header", "", "not a usable device file: header: EOF while parsing a value at line 1 column 0"},
    };
    std::vector<uint8_t> map = testing::empty_section();
    for (const Case& c : cases) {
        auto db = parse(raw_file(c.header, map, ""));
        ASSERT_FALSE(db.ok()) << c.desc;
        EXPECT_EQ(db.error().message, c.error) << c.desc;
    }
}

TEST(DeviceDbParse, HeaderForms) {
    struct Case {
        const char* desc;
        std::string header;
    };
    const Case cases[] = {
        {"an unknown key is ignored",
         R"({"format":1,"built_at":"b","tier":"t","domains":5,"path_rows":0,"categories":[],"sources":[],"extra":{"x":[1]}})"},
        {"the positional form", R"([1,"b","t",5,0,[],[]])"},
        {"white space around the value",
         "  \n"
         R"({"format":1,"built_at":"b","tier":"t","domains":5,"path_rows":0,"categories":[],"sources":[]})"
         "\t\r\n "},
        {"keys in another order",
         R"({"sources":[],"categories":[],"path_rows":0,"domains":5,"tier":"t","built_at":"b","format":1})"},
    };
    for (const Case& c : cases) {
        auto db = parse(raw_file(c.header, testing::empty_section(), ""));
        ASSERT_TRUE(db.ok()) << c.desc << ": " << db.error().message;
        EXPECT_EQ(db->built_at(), "b") << c.desc;
        EXPECT_EQ(db->tier(), "t") << c.desc;
        EXPECT_EQ(db->header().domains, 5u) << c.desc;
    }
}

TEST(DeviceDbParse, SourceNotesInBothForms) {
    std::string header =
        R"({"format":1,"built_at":"","tier":"","domains":0,"path_rows":0,"categories":[],)"
        R"("sources":[{"key":"k","name":"N","license":"CC0","homepage":"https://h.test"},["k2","N2","MIT","h2"]]})";
    DeviceDb db = testing::must_parse(raw_file(header, testing::empty_section(), ""));
    ASSERT_EQ(db.header().sources.size(), 2u);
    EXPECT_EQ(db.header().sources[0], (SourceNote{"k", "N", "CC0", "https://h.test"}));
    EXPECT_EQ(db.header().sources[1], (SourceNote{"k2", "N2", "MIT", "h2"}));
}

TEST(DeviceDbDecode, TranslatesTheFilesBitOrder) {
    struct Case {
        const char* desc;
        std::string categories;
        uint64_t mask;
        uint32_t expected;
    };
    const Case cases[] = {
        {"built-in order keeps the low 22 bits", "", 0xFFFFFFFFFFFFFFFFull, 0x3FFFFF},
        {"built-in order, one bit", "", 0x80001, 0x80001},
        {"gambling, adult: 1 is gambling", R"(["gambling","adult"])", 1, 0x4},
        {"gambling, adult: 2 is adult", R"(["gambling","adult"])", 2, 0x1},
        {"gambling, adult: 4 is nothing", R"(["gambling","adult"])", 4, 0},
        {"an unknown name is skipped", R"(["Adult","news","nope"])", 7, 0x100000},
        {"names are exact", R"([" adult","adult "])", 3, 0},
        {"no categories at all", "[]", 0xFF, 0},
        {"a reordered full list is translated", R"(["mixed_adult","adult"])", 1, 0x2},
    };
    for (const Case& c : cases) {
        DeviceDb db = testing::must_parse(raw_file(header_json(c.categories), testing::empty_section(), ""));
        EXPECT_EQ(db.decode(c.mask).bits(), c.expected) << c.desc;
    }
    // Position 64 and above never map.
    std::string many = "[";
    for (int i = 0; i < 70; ++i)
        many += fmt::format("{}\"{}\"", i == 0 ? "" : ",", i == 65 ? "news" : "x");
    many += "]";
    DeviceDb db = testing::must_parse(raw_file(header_json(many), testing::empty_section(), ""));
    EXPECT_EQ(db.decode(UINT64_MAX).bits(), 0u);
}

TEST(DeviceDbParse, LenIsTheMapsCountNotTheHeaders) {
    std::vector<uint8_t> map = map_of({{"test.a", 1}, {"test.b", 2}, {"test.c", 4}});
    DeviceDb db = testing::must_parse(raw_file(header_json(), map, ""));
    EXPECT_EQ(db.header().domains, 0u);
    EXPECT_EQ(db.len(), 3u);
}

TEST(DeviceDbPathRows, BadRowsAreRefusedWithTheWholeLine) {
    struct Case {
        const char* desc;
        std::string rows;
        std::string line;
    };
    const Case cases[] = {
        {"host and path only", "a.test\tvideos", "a.test\tvideos"},
        {"host only", "a.test", "a.test"},
        {"an empty line in the middle", "a.test\t\t1\n\nb.test\t\t2\n", ""},
        {"a negative mask", "a.test\tp\t-5", "a.test\tp\t-5"},
        {"a mask with letters", "a.test\tp\t5x\n", "a.test\tp\t5x"},
        {"a mask above u64", "a.test\tp\t18446744073709551616", "a.test\tp\t18446744073709551616"},
        {"an empty mask", "a.test\tp\t", "a.test\tp\t"},
        {"a lone plus", "a.test\tp\t+", "a.test\tp\t+"},
        {"two plus signs", "a.test\tp\t++5", "a.test\tp\t++5"},
        {"a space before the mask", "a.test\tp\t 5", "a.test\tp\t 5"},
        {"a carriage return without line feed stays", "a.test\tp\t5\r", "a.test\tp\t5\r"},
        {"a second bad row after a good one", "a.test\t\t1\r\nb.test\t\tz\r\n", "b.test\t\tz"},
        {"a lone line feed is an empty line", "\n", ""},
    };
    for (const Case& c : cases) {
        auto db = parse(raw_file(header_json(), testing::empty_section(), c.rows));
        ASSERT_FALSE(db.ok()) << c.desc;
        EXPECT_EQ(db.error().message, fmt::format("not a usable device file: bad path row `{}`", c.line)) << c.desc;
    }
}

TEST(DeviceDbPathRows, ValidRowForms) {
    struct Case {
        const char* desc;
        std::string rows;
        std::string url;
        uint32_t categories;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"an empty path applies to the whole host", "a.test\t\t4", "https://a.test/anything", 0x4, ""},
        {"a fourth field is ignored", "a.test\tv\t4\tnote\textra", "a.test/v", 0x4, "v"},
        {"ending in a line feed", "a.test\tv\t4\n", "a.test/v", 0x4, "v"},
        {"ending in CR LF", "a.test\tv\t4\r\n", "a.test/v", 0x4, "v"},
        {"a plus sign", "a.test\tv\t+5", "a.test/v", 0x5, "v"},
        // Every category: adult from a path row removes mixed_adult.
        {"u64 max keeps the 22 bits", "a.test\tv\t18446744073709551615", "a.test/v", 0x3FFFFD, "v"},
        {"leading zeros", "a.test\tv\t0008", "a.test/v", 0x8, "v"},
    };
    for (const Case& c : cases) {
        auto db = parse(raw_file(header_json(), testing::empty_section(), c.rows));
        ASSERT_TRUE(db.ok()) << c.desc << ": " << db.error().message;
        EXPECT_TRUE(db->has_path_rows()) << c.desc;
        std::optional<DomainHit> hit = db->lookup_url(c.url);
        ASSERT_TRUE(hit.has_value()) << c.desc;
        EXPECT_EQ(hit->categories.bits(), c.categories) << c.desc;
        EXPECT_EQ(hit->path, c.path) << c.desc;
    }
    auto empty = parse(raw_file(header_json(), testing::empty_section(), ""));
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->has_path_rows());
}

TEST(DeviceDbSignature, TrailerStatesWithoutAKey) {
    std::vector<uint8_t> map = testing::empty_section();
    DeviceDb unsigned_db = testing::must_parse(raw_file(header_json(), map, ""));
    EXPECT_EQ(unsigned_db.signature(), SignatureState::Unsigned);
    EXPECT_FALSE(unsigned_db.has_trailer());
    EXPECT_FALSE(unsigned_db.is_signed());

    // A garbage signature is accepted unchecked, and never shown as signed.
    DeviceDb garbage = testing::must_parse(raw_file(header_json(), map, "", trailer(64, "OMBASIG1")));
    EXPECT_EQ(garbage.signature(), SignatureState::Unverified);
    EXPECT_TRUE(garbage.has_trailer());
    EXPECT_FALSE(garbage.is_signed());
}

TEST(DeviceDbSignature, PinnedKeyFailures) {
    SigningSeed seed{};
    seed.fill(7);
    PinnedKey key = public_key_of(seed);
    std::vector<uint8_t> map = testing::empty_section();

    auto unsigned_db = parse(raw_file(header_json(), map, ""), key);
    ASSERT_FALSE(unsigned_db.ok());
    EXPECT_EQ(unsigned_db.error().message, "signature: the file is not signed");
    EXPECT_TRUE(unsigned_db.error().is(device::ErrorKind::Signature));

    auto garbage = parse(raw_file(header_json(), map, "", trailer(64, "OMBASIG1")), key);
    ASSERT_FALSE(garbage.ok());
    EXPECT_EQ(garbage.error().message, "signature: does not match the pinned key");
    EXPECT_TRUE(garbage.error().is(device::ErrorKind::Signature));

    // Signed with our writer under another key.
    SigningSeed other{};
    other.fill(9);
    auto foreign = parse(testing::database({{"a.test", 1}}, "", other), key);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message, "signature: does not match the pinned key");

    auto own = parse(testing::database({{"a.test", 1}}, "", seed), key);
    ASSERT_TRUE(own.ok()) << own.error().message;
    EXPECT_EQ(own->signature(), SignatureState::Verified);
    EXPECT_TRUE(own->is_signed());
}

TEST(DeviceDbOpen, MapsAFileAndReportsOperatingSystemErrors) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / fmt::format("omba-domaindb-{}", getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::path file = folder / std::string(kDuvireFileName);
    std::vector<uint8_t> bytes = testing::database({{"example.test", 0x4}});
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto db = DeviceDb::open(file.string(), std::nullopt);
    ASSERT_TRUE(db.ok()) << db.error().message;
    EXPECT_EQ(db->len(), 1u);
    ASSERT_TRUE(db->lookup_host("www.example.test").has_value());
    EXPECT_EQ(db->lookup_host("www.example.test")->categories.bits(), 0x4u);

    std::filesystem::path empty = folder / "empty.odb";
    { std::ofstream out(empty); }
    auto empty_db = DeviceDb::open(empty.string(), std::nullopt);
    ASSERT_FALSE(empty_db.ok());
    EXPECT_EQ(empty_db.error().message, "not a usable device file: the magic is cut short");

    struct Case {
        const char* desc;
        std::filesystem::path path;
        std::string error;
    };
    const Case cases[] = {
        {"missing", folder / "missing.odb", "No such file or directory"},
        {"a folder", folder, "Is a directory"},
    };
    for (const Case& c : cases) {
        auto failed = DeviceDb::open(c.path.string(), std::nullopt);
        ASSERT_FALSE(failed.ok()) << c.desc;
        EXPECT_EQ(failed.error().message, c.error) << c.desc;
        EXPECT_TRUE(failed.error().is(device::ErrorKind::Io)) << c.desc;
    }
    std::filesystem::remove_all(folder);
}

TEST(DeviceDbOpen, RefusesAFifoWithoutWaitingForAWriter) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("omba-domaindb-fifo-{}", getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::path fifo = folder / std::string(kDuvireFileName);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // The open runs aside so that a reader that does wait can be released by
    // a writer instead of hanging the test.
    auto opened = std::async(std::launch::async, [&] { return DeviceDb::open(fifo.string(), std::nullopt); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        opened.wait();
        if (writer >= 0)
            ::close(writer);
        std::filesystem::remove_all(folder);
        FAIL() << "opening a FIFO waited for a writer";
    }
    Result<DeviceDb> db = opened.get();
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message, "not a regular file");
    EXPECT_TRUE(db.error().is(device::ErrorKind::Io));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace omba::domaindb
