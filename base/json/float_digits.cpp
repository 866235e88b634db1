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
// with both exact, as reading "m e-5" is. No answer means the full search
// decides.
bool short_decimal_digits(double magnitude, ShortestDigits& result) {
    constexpr int kScale = 5;
    if (!(magnitude < 4294967296.0))
        return false;
    const double scaled = magnitude * 1e5;
    const auto m = static_cast<uint64_t>(scaled + 0.5);
    // Far from an integer: no short decimal (the division is dearer).
    if (std::fabs(scaled - static_cast<double>(m)) > 0.25)
        return false;
    if (m == 0 || static_cast<double>(m) / 1e5 != magnitude)
        return false;
    char* end = write_decimal(result.digits, m);
    result.point = static_cast<int>(end - result.digits) - kScale;
    while (end[-1] == '0')
        --end;
    result.length = static_cast<int>(end - result.digits);
    return true;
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
    // The shortest digits that read back to d, as fmt's Dragonbox finds them
    // for its own formatting (about twice as fast as std::to_chars, which
    // would also want its text taken apart again): d = significand × 10^exponent.
    const auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(d));
    uint64_t significand = decimal.significand;
    int exponent = decimal.exponent;
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    result.length = static_cast<int>(write_decimal(result.digits, significand) - result.digits);
    result.point = exponent + result.length;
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

char* format_json_float(char* buffer, double d) {
    const ShortestDigits f = shortest_digits(d);
    char* p = buffer;
    if (f.negative)
        *p++ = '-';
    const int length = f.length;
    const int kk = f.point;    // 10^(kk-1) <= |d| < 10^kk
    const int k = kk - length; // |d| = DIGITS × 10^k
    // Digits and zeros go in fixed moves (no call for a short copy), the
    // pointer advanced by their count; both buffers have the room.
    auto copy_digits = [&](int from, int to) {
        std::memcpy(p, f.digits + from, 24);
        p += to - from;
    };
    if (length == 1 && f.digits[0] == '0') {
        std::memcpy(p, "0.0", 3);
        p += 3;
    } else if (0 <= k && kk <= 16) {
        copy_digits(0, length);
        std::memset(p, '0', 16);
        p += k;
        *p++ = '.';
        *p++ = '0';
    } else if (0 < kk && kk <= 16) {
        copy_digits(0, kk);
        *p++ = '.';
        copy_digits(kk, length);
    } else if (-5 < kk && kk <= 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', 4);
        p += -kk;
        copy_digits(0, length);
    } else {
        *p++ = f.digits[0];
        if (length > 1) {
            *p++ = '.';
            copy_digits(1, length);
        }
        *p++ = 'e';
        p = std::to_chars(p, buffer + kJsonFloatMaxLength, kk - 1).ptr;
    }
    return p;
}

void append_json_float(std::string& out, double d) {
    char buffer[kJsonFloatMaxLength];
    out.append(buffer, format_json_float(buffer, d));
}

} // namespace omba::json
