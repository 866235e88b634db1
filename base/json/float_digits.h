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

namespace detail {

inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr uint64_t kPowersOfTen[20] = {1ull,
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

} // namespace detail

/// Writes the eight digits of `v` (below 10^8, leading zeros included) at
/// `out`. The four pairs come from two independent halves, so no step waits
/// on more than two before it.
inline void write_eight_digits(char* out, uint32_t v) {
    const uint32_t high = v / 10000;
    const uint32_t low = v % 10000;
    std::memcpy(out, detail::kDecimalPairs + 2 * (high / 100), 2);
    std::memcpy(out + 2, detail::kDecimalPairs + 2 * (high % 100), 2);
    std::memcpy(out + 4, detail::kDecimalPairs + 2 * (low / 100), 2);
    std::memcpy(out + 6, detail::kDecimalPairs + 2 * (low % 100), 2);
}

/// Writes exactly `length` decimal digits of `v` (1 to 20; `v` below
/// 10^length, with leading zeros as needed) at `out`; answers the end.
inline char* write_digits(char* out, uint64_t v, int length) {
    char* const end = out + length;
    // Whole groups of eight from the end, each taken from `v` itself.
    if (length > 16) {
        write_eight_digits(end - 8, static_cast<uint32_t>(v % 100000000));
        write_eight_digits(end - 16, static_cast<uint32_t>(v / 100000000 % 100000000));
        v /= 10000000000000000ull;
        length -= 16;
    } else if (length > 8) {
        write_eight_digits(end - 8, static_cast<uint32_t>(v % 100000000));
        v /= 100000000;
        length -= 8;
    }
    // The first one to eight digits.
    auto rest = static_cast<uint32_t>(v);
    if (length == 8) {
        write_eight_digits(out, rest);
        return end;
    }
    char* p = out + length;
    while (p - out >= 2) {
        p -= 2;
        std::memcpy(p, detail::kDecimalPairs + 2 * (rest % 100), 2);
        rest /= 100;
    }
    if (p > out)
        *out = static_cast<char>('0' + rest);
    return end;
}

/// The number of decimal digits of `v` (1 for 0).
inline int decimal_length(uint64_t v) {
    // log10 from log2: bits × 1233 / 4096 is within one of the digit count.
    const int bits = 64 - __builtin_clzll(v | 1);
    const int t = (bits * 1233) >> 12;
    const int length = t + (v >= detail::kPowersOfTen[t]);
    return length == 0 ? 1 : length;
}

/// Writes the decimal digits of `v` (at most 20) at `out`; answers the end.
/// Numbers are written in every document, so this spares std::to_chars'
/// generality: the length is found first by comparison, then the digits
/// written from the end.
inline char* write_decimal(char* out, uint64_t v) {
    return write_digits(out, v, decimal_length(v));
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
