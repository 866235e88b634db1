#include "base/json/float_digits.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace omba::json {

namespace {

// Most floats programs write are short decimals (12.5, 0.375, 98.6): for
// those the digits are found by scaling by 10^5 and checking that the
// integer read back divides to the same double, without the full search.
//
// The bounds make that answer the search's own. Below 2^32 a double's
// spacing is under 1e-6, so at most one multiple of 1e-5 reads back to it:
// when there is one, it is the shortest form (any form as short is such a
// multiple too), and the error of the scaling stays far below half a unit,
// so the nearest integer is that multiple. m / 10^5 is correctly rounded
// with both exact, as reading "m e-5" is. Answers m (|d| = m × 10^-5), or 0
// when the full search decides.
constexpr int kShortScale = 5;
constexpr uint32_t kShortUnit = 100000;

uint64_t short_decimal(double magnitude) {
    if (!(magnitude < 4294967296.0))
        return 0;
    const double scaled = magnitude * 1e5;
    const auto m = static_cast<uint64_t>(scaled + 0.5);
    // Far from an integer: no short decimal (the division is dearer).
    if (std::fabs(scaled - static_cast<double>(m)) > 0.25)
        return 0;
    if (m == 0 || static_cast<double>(m) / 1e5 != magnitude)
        return 0;
    return m;
}

bool short_decimal_digits(double magnitude, ShortestDigits& result) {
    const uint64_t m = short_decimal(magnitude);
    if (m == 0)
        return false;
    char* end = write_decimal(result.digits, m);
    result.point = static_cast<int>(end - result.digits) - kShortScale;
    while (end[-1] == '0')
        --end;
    result.length = static_cast<int>(end - result.digits);
    return true;
}

// The shortest digits of a non-zero magnitude from the full search: the
// magnitude is significand × 10^exponent, without trailing zeros.
struct Decimal {
    uint64_t significand;
    int exponent;
};

Decimal searched_decimal(double magnitude) {
    // fmt's Dragonbox, as it finds them for its own formatting (about twice
    // as fast as std::to_chars, which would also want its text taken apart
    // again).
    const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
    Decimal result{decimal.significand, decimal.exponent};
    while (result.significand % 10 == 0) {
        result.significand /= 10;
        ++result.exponent;
    }
    return result;
}

} // namespace

ShortestDigits shortest_digits(double d) {
    ShortestDigits result;
    result.negative = std::signbit(d);
    if (d == 0) {
        result.digits[0] = '0';
        result.length = 1;
        result.point = 1;
        return result;
    }
    if (short_decimal_digits(std::fabs(d), result))
        return result;
    const Decimal decimal = searched_decimal(std::fabs(d));
    result.length = static_cast<int>(write_decimal(result.digits, decimal.significand) - result.digits);
    result.point = decimal.exponent + result.length;
    return result;
}

FloatDigits float_digits(double d) {
    ShortestDigits shortest = shortest_digits(d);
    FloatDigits result;
    result.negative = shortest.negative;
    result.digits.assign(shortest.digits, static_cast<size_t>(shortest.length));
    result.point = shortest.point;
    return result;
}

namespace {

// The number of zeros that end `v` (0 < v < 10^5), or 4 for v = 0, from
// four independent tests instead of a loop that stops at a different place
// for each number.
int trailing_zeros_below_1e5(uint32_t v) {
    return (v % 10 == 0) + (v % 100 == 0) + (v % 1000 == 0) + (v % 10000 == 0);
}

} // namespace

// The layout: |d| = DIGITS × 10^(point - length), 10^(point-1) <= |d| < 10^point.
// Up to 16 digits before the point the number is written out, with ".0"
// when it has no fraction; a fraction with at most four zeros after the
// point is written out too; the rest as d.ddde±x. The digits are written
// where they stand, the part before the point and the part after it apart
// (the latter with its leading zeros), so none is moved once written.
char* format_json_float(char* buffer, double d) {
    char* p = buffer;
    *p = '-';
    p += std::signbit(d);
    const double magnitude = std::fabs(d);
    if (magnitude == 0) {
        std::memcpy(p, "0.0", 3);
        return p + 3;
    }
    if (const uint64_t m = short_decimal(magnitude)) {
        // At most ten digits before the point and five after it, all of
        // them in the first layouts.
        p = write_decimal(p, m / kShortUnit);
        *p++ = '.';
        const auto fraction = static_cast<uint32_t>(m % kShortUnit);
        write_digits(p, fraction, kShortScale);
        return p + kShortScale - trailing_zeros_below_1e5(fraction);
    }
    const Decimal decimal = searched_decimal(magnitude);
    const uint64_t significand = decimal.significand;
    const int length = decimal_length(significand);
    const int point = decimal.exponent + length;
    if (decimal.exponent >= 0 && point <= 16) {
        p = write_digits(p, significand, length);
        std::memset(p, '0', 16);
        p += decimal.exponent;
        std::memcpy(p, ".0", 2);
        return p + 2;
    }
    if (point > 0 && point <= 16) {
        // The digits after the point (at most 16) moved one place on in
        // one fixed move: a division to split them would cost more.
        write_digits(p, significand, length);
        std::memmove(p + point + 1, p + point, 16);
        p[point] = '.';
        return p + length + 1;
    }
    if (point > -5 && point <= 0) {
        std::memcpy(p, "0.0000", 6);
        p += 2 - point;
        return write_digits(p, significand, length);
    }
    // d.ddde±x, the first digit moved before the point the same way.
    char* const end = write_digits(p + 1, significand, length);
    p[0] = p[1];
    if (length > 1) {
        p[1] = '.';
        p = end;
    } else {
        p += 1;
    }
    *p++ = 'e';
    // A double's decimal exponent is between -324 and 308.
    int exponent = point - 1;
    if (exponent < 0) {
        *p++ = '-';
        exponent = -exponent;
    }
    if (exponent >= 100) {
        *p++ = static_cast<char>('0' + exponent / 100);
        exponent %= 100;
        std::memcpy(p, detail::kDecimalPairs + 2 * exponent, 2);
        return p + 2;
    }
    if (exponent >= 10) {
        std::memcpy(p, detail::kDecimalPairs + 2 * exponent, 2);
        return p + 2;
    }
    *p = static_cast<char>('0' + exponent);
    return p + 1;
}

void append_json_float(std::string& out, double d) {
    char buffer[kJsonFloatMaxLength];
    out.append(buffer, format_json_float(buffer, d));
}

} // namespace omba::json
