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

/// Appends a finite double the way a JSON writer that always shows a fraction
/// or an exponent prints it: "38.0", "0.001", "1e21", "1.5e-7".
void append_json_float(std::string& out, double d);

} // namespace omba::json
