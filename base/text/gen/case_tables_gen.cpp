// Writes unicode_case_data.inc (to the path given, else to standard output): the case-mapping and casing
// property tables that base/text uses at run time, taken from the ICU the
// machine has installed. The run-time code must work without ICU (it is also
// built for WebAssembly), so the tables are generated once and checked in; a
// test regenerates them and compares, so a changed ICU cannot go unnoticed.
//
// Table shape: a three-level trie over the whole code space. The low 4 bits of
// a code point pick an entry in a data block, the next 5 bits a data block in
// an index block, the top bits an index block. Equal blocks are stored once,
// so the large unassigned and caseless areas collapse into a few blocks.

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t kLimit = 0x110000;
constexpr int kDataBits = 4;
constexpr int kIndexBits = 5;
constexpr uint32_t kDataSize = 1u << kDataBits;
constexpr uint32_t kIndexSize = 1u << kIndexBits;

constexpr uint8_t kCased = 1;
constexpr uint8_t kCaseIgnorable = 2;

struct Entry {
    int32_t lower_delta = 0;
    int32_t upper_delta = 0;
    uint16_t lower_special = 0;
    uint16_t upper_special = 0;
    uint8_t flags = 0;

    auto key() const { return std::tie(lower_delta, upper_delta, lower_special, upper_special, flags); }
    bool operator<(const Entry& other) const { return key() < other.key(); }
};

[[noreturn]] void fail(const char* what, UChar32 c) {
    std::fprintf(stderr, "case_tables_gen: %s at U+%04X\n", what, static_cast<unsigned>(c));
    std::exit(1);
}

void append_utf8(std::string& out, UChar32 c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::vector<UChar32> code_points(const icu::UnicodeString& text) {
    std::vector<UChar32> out;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        out.push_back(c);
        i += U16_LENGTH(c);
    }
    return out;
}

// Multi-character full mappings, stored once each as UTF-8 bytes.
struct Specials {
    std::string bytes;
    std::vector<std::pair<uint32_t, uint32_t>> spans; // offset, length
    std::map<std::string, uint16_t> index;            // mapping -> 1-based number

    uint16_t add(const std::vector<UChar32>& mapping) {
        std::string utf8;
        for (UChar32 c : mapping)
            append_utf8(utf8, c);
        auto [it, inserted] = index.emplace(utf8, static_cast<uint16_t>(spans.size() + 1));
        if (inserted) {
            spans.emplace_back(static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(utf8.size()));
            bytes += utf8;
        }
        return it->second;
    }
};

// One mapping direction of one code point: the simple mapping as a delta, and
// the full mapping when it is not that same single character.
void fill_mapping(UChar32 c, UChar32 simple, const icu::UnicodeString& full, Specials& specials, int32_t& delta,
                  uint16_t& special) {
    delta = simple - c;
    std::vector<UChar32> mapped = code_points(full);
    if (mapped.size() == 1 && mapped[0] == simple)
        return;
    if (mapped.size() < 2)
        fail("full mapping is a single character that differs from the simple mapping", c);
    special = specials.add(mapped);
}

Entry entry_for(UChar32 c, Specials& specials) {
    Entry e;
    if (U_IS_SURROGATE(c))
        return e;
    icu::UnicodeString lower(c);
    lower.toLower(icu::Locale::getRoot());
    icu::UnicodeString upper(c);
    upper.toUpper(icu::Locale::getRoot());
    fill_mapping(c, u_tolower(c), lower, specials, e.lower_delta, e.lower_special);
    fill_mapping(c, u_toupper(c), upper, specials, e.upper_delta, e.upper_special);
    if (u_hasBinaryProperty(c, UCHAR_CASED))
        e.flags |= kCased;
    if (u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE))
        e.flags |= kCaseIgnorable;
    return e;
}

// Stores equal blocks once; answers the block's number.
template <class T>
uint32_t intern_block(std::vector<T>& storage, std::map<std::vector<T>, uint32_t>& seen, const std::vector<T>& block) {
    auto [it, inserted] = seen.emplace(block, static_cast<uint32_t>(seen.size()));
    if (inserted)
        storage.insert(storage.end(), block.begin(), block.end());
    return it->second;
}

const char* type_for(uint32_t max_value) {
    if (max_value <= 0xFF)
        return "uint8_t";
    if (max_value <= 0xFFFF)
        return "uint16_t";
    return "uint32_t";
}

template <class T> void print_array(const char* type, const char* name, const std::vector<T>& values) {
    std::printf("constexpr %s %s[%zu] = {", type, name, values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        std::printf(i % 16 == 0 ? "\n    " : " ");
        std::printf("%lld,", static_cast<long long>(values[i]));
    }
    std::printf("\n};\n\n");
}

} // namespace

int main(int argc, char** argv) {
    // Written to a temporary file beside the target and renamed over it, so an
    // interrupted run never leaves a half-written table in the source tree.
    std::string target = argc > 1 ? argv[1] : "";
    std::string temporary = target + ".tmp";
    if (!target.empty() && std::freopen(temporary.c_str(), "w", stdout) == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }

    Specials specials;
    std::map<Entry, uint32_t> entry_numbers;
    std::vector<Entry> entries;
    std::vector<uint32_t> per_code_point(kLimit);
    for (UChar32 c = 0; c < static_cast<UChar32>(kLimit); ++c) {
        Entry e = entry_for(c, specials);
        auto [it, inserted] = entry_numbers.emplace(e, static_cast<uint32_t>(entries.size()));
        if (inserted)
            entries.push_back(e);
        per_code_point[c] = it->second;
    }

    std::vector<uint32_t> data;
    std::map<std::vector<uint32_t>, uint32_t> data_seen;
    std::vector<uint32_t> index;
    std::map<std::vector<uint32_t>, uint32_t> index_seen;
    std::vector<uint32_t> top;
    for (uint32_t hi = 0; hi < kLimit; hi += kDataSize * kIndexSize) {
        std::vector<uint32_t> index_block;
        for (uint32_t mid = hi; mid < hi + kDataSize * kIndexSize; mid += kDataSize) {
            std::vector<uint32_t> block(per_code_point.begin() + mid, per_code_point.begin() + mid + kDataSize);
            index_block.push_back(intern_block(data, data_seen, block));
        }
        top.push_back(intern_block(index, index_seen, index_block));
    }

    char version[U_MAX_VERSION_STRING_LENGTH];
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    u_versionToString(unicode, version);

    std::printf("// clang-format off\n"
                "// Generated by base/text/gen/case_tables_gen.cpp from ICU %s (Unicode %s). Do not edit:\n"
                "// rebuild with the target omba_text_regenerate_tables.\n\n",
                U_ICU_VERSION, version);
    std::printf("constexpr char kUnicodeVersion[] = \"%s\";\n\n", version);
    std::printf("constexpr int kCaseDataBits = %d;\nconstexpr int kCaseIndexBits = %d;\n\n", kDataBits, kIndexBits);
    std::printf("constexpr uint8_t kCasedFlag = %d;\nconstexpr uint8_t kCaseIgnorableFlag = %d;\n\n", kCased,
                kCaseIgnorable);

    std::printf("// Simple mappings as deltas; a special is the 1-based number of a full mapping\n"
                "// of several characters in kCaseSpecials, 0 when the full mapping is the simple one.\n");
    std::printf("constexpr CaseEntry kCaseEntries[%zu] = {\n", entries.size());
    for (const Entry& e : entries)
        std::printf("    {%d, %d, %u, %u, %u},\n", e.lower_delta, e.upper_delta, e.lower_special, e.upper_special,
                    e.flags);
    std::printf("};\n\n");

    std::printf("constexpr char kCaseSpecialBytes[] =");
    for (size_t i = 0; i < specials.bytes.size(); ++i) {
        if (i % 32 == 0)
            std::printf("\n    \"");
        std::printf("\\x%02x", static_cast<unsigned char>(specials.bytes[i]));
        if (i % 32 == 31 || i + 1 == specials.bytes.size())
            std::printf("\"");
    }
    std::printf(";\n\n");
    std::printf("constexpr CaseSpecial kCaseSpecials[%zu] = {\n", specials.spans.size());
    for (auto [offset, length] : specials.spans)
        std::printf("    {%u, %u},\n", offset, length);
    std::printf("};\n\n");

    uint32_t max_index_block = 0;
    for (uint32_t v : top)
        max_index_block = std::max(max_index_block, v);
    print_array(type_for(max_index_block), "kCaseTop", top);
    print_array(type_for(static_cast<uint32_t>(data_seen.size() - 1)), "kCaseIndex", index);
    print_array(type_for(static_cast<uint32_t>(entries.size() - 1)), "kCaseData", data);

    std::fprintf(stderr,
                 "case_tables_gen: %zu entries, %zu specials (%zu bytes), %zu top, %zu index, %zu data values\n",
                 entries.size(), specials.spans.size(), specials.bytes.size(), top.size(), index.size(), data.size());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("case_tables_gen: write");
        return 1;
    }
    if (!target.empty() && (std::fclose(stdout) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0)) {
        std::perror(target.c_str());
        return 1;
    }
    return 0;
}
