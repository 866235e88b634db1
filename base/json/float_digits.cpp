#include "base/json/float_digits.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace omba::json {

FloatDigits float_digits(double d) {
    FloatDigits result;
    result.negative = std::signbit(d);
    if (d == 0) {
        result.digits = "0";
        result.point = 1;
        return result;
    }
    // Shortest round-trip scientific form, e.g. "1.2345e+21".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d < 0 ? -d : d, std::chars_format::scientific);
    (void)ec;
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    for (char c : mantissa)
        if (c != '.')
            result.digits += c;
    while (result.digits.size() > 1 && result.digits.back() == '0')
        result.digits.pop_back();
    result.point = exponent + 1;
    return result;
}

void append_json_float(std::string& out, double d) {
    FloatDigits f = float_digits(d);
    if (f.negative)
        out += '-';
    if (f.digits == "0") {
        out += "0.0";
        return;
    }
    const int length = static_cast<int>(f.digits.size());
    const int kk = f.point;   // 10^(kk-1) <= |d| < 10^kk
    const int k = kk - length; // |d| = DIGITS × 10^k
    if (0 <= k && kk <= 16) {
        out += f.digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out.append(f.digits, 0, static_cast<size_t>(kk));
        out += '.';
        out.append(f.digits, static_cast<size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += f.digits;
    } else {
        out += f.digits[0];
        if (length > 1) {
            out += '.';
            out.append(f.digits, 1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

} // namespace omba::json
