#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace omba::json {

/// The shortest decimal digits that read back to a finite double:
/// |d| = 0.DIGITS × 10^point. Zero gives digits "0" and point 1.
struct FloatDigits {
    bool negative = false;
    std::string digits;
    int point = 0;
};

FloatDigits float_digits(double d);

/// The same digits in a fixed buffer (a double has at most 17 significant
/// digits), for writers that must not allocate per number.
struct ShortestDigits {
    bool negative = false;
    // Room past the digits, so that they can be moved in one fixed copy
    // from any of their first seventeen places.
    char digits[48] = {};
    int length = 0;
    int point = 0;
};

ShortestDigits shortest_digits(double d);

/// Writes the decimal digits of `v` (at most 20) at `out`; answers the end.
/// Numbers are written in every document, so this spares std::to_chars'
/// generality: the length is found first by comparison, then the digits
/// go in pairs, eight at a time in 32-bit steps.
inline char* write_decimal(char* out, uint64_t v) {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    static constexpr uint64_t kPowers[20] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
    // log10 from log2: bits × 1233 / 4096 is within one of the digit count.
    const int bits = 64 - __builtin_clzll(v | 1);
    const int t = (bits * 1233) >> 12;
    int length = t + (v >= kPowers[t]);
    if (length == 0)
        length = 1;
    char* const end = out + length;
    char* p = end;
    while (v >= 100000000) {
        auto low = static_cast<uint32_t>(v % 100000000);
        v /= 100000000;
        for (int i = 0; i < 4; ++i) {
            p -= 2;
            std::memcpy(p, kPairs + 2 * (low % 100), 2);
            low /= 100;
        }
    }
    auto rest = static_cast<uint32_t>(v);
    while (rest >= 100) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (rest % 100), 2);
        rest /= 100;
    }
    if (rest >= 10) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * rest, 2);
    } else {
        *--p = static_cast<char>('0' + rest);
    }
    return end;
}

/// Room format_json_float may need. The longest spellings are "-0.0000" and
/// 17 digits, 17 digits and 16 zeros and ".0", or "-d.dddddddddddddddde-324";
/// its fixed moves of digits and zeros reach at most 42 bytes in.
inline constexpr int kJsonFloatMaxLength = 64;

/// Writes a finite double as append_json_float does; answers the end.
char* format_json_float(char* buffer, double d);

/// Appends a finite double the way a JSON writer that always shows a fraction
/// or an exponent prints it: "38.0", "0.001", "1e21", "1.5e-7".
void append_json_float(std::string& out, double d);

} // namespace omba::json
