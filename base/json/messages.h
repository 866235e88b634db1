#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace omba::json {

class Value;

/// Kinds of reading errors. A positioned error's text already ends with
/// " at line {} column {}"; an unpositioned one gets the position of the
/// innermost text reading step that sees it.
enum class ErrorKind { Unpositioned = 0, Positioned = 1 };

/// What was found where something else was expected, in the words the
/// reader's messages use ("integer `5`", "string \"a\"", "sequence", ...).
namespace found {
std::string null();
std::string boolean(bool b);
std::string unsigned_integer(uint64_t v);
std::string signed_integer(int64_t v);
std::string floating(double d);
std::string string(std::string_view s);
std::string sequence();
std::string map();
std::string of(const Value& value);
} // namespace found

/// The message builder: every record reading error text comes from here.
namespace message {
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_variant(std::string_view word, std::span<const std::string_view> expected);
Error custom(std::string text);

/// "struct X with N elements" ("with 1 element").
std::string struct_with(std::string_view name, size_t count);
/// "struct variant X::Y with N elements".
std::string struct_variant_with(std::string_view union_name, std::string_view variant, size_t count);
/// "N elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(size_t count);
/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words);
} // namespace message

/// Rust-style display of a float: shortest round-trip digits, never an
/// exponent, ".0" appended to whole numbers ("1.0", "0.0000001").
std::string display_float(double d);

} // namespace omba::json
