#include "base/json/float_digits.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace omba::json {

ShortestDigits shortest_digits(double d) {
    ShortestDigits result;
    result.negative = std::signbit(d);
    if (d == 0) {
        result.digits[0] = '0';
        result.length = 1;
        result.point = 1;
        return result;
    }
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
    result.length = static_cast<int>(
        std::to_chars(result.digits, result.digits + sizeof result.digits, significand).ptr - result.digits);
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
    auto copy_digits = [&](int from, int to) {
        std::memcpy(p, f.digits + from, static_cast<size_t>(to - from));
        p += to - from;
    };
    if (length == 1 && f.digits[0] == '0') {
        std::memcpy(p, "0.0", 3);
        p += 3;
    } else if (0 <= k && kk <= 16) {
        copy_digits(0, length);
        std::memset(p, '0', static_cast<size_t>(k));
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
        std::memset(p, '0', static_cast<size_t>(-kk));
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
