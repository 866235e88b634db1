#pragma once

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
    char digits[24] = {};
    int length = 0;
    int point = 0;
};

ShortestDigits shortest_digits(double d);

/// Room format_json_float may need. The longest spellings are "-0.0000" and
/// 17 digits, 17 digits and 16 zeros and ".0", or "-d.dddddddddddddddde-324".
inline constexpr int kJsonFloatMaxLength = 64;

/// Writes a finite double as append_json_float does; answers the end.
char* format_json_float(char* buffer, double d);

/// Appends a finite double the way a JSON writer that always shows a fraction
/// or an exponent prints it: "38.0", "0.001", "1e21", "1.5e-7".
void append_json_float(std::string& out, double d);

} // namespace omba::json
