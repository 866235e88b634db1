#pragma once

// Small helpers for the JSON values cloud judging builds and reads.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace omba::inference::detail {

/// An object from members in any order (written sorted).
inline json::Value object(std::vector<json::Member> members) {
    return json::Value(json::Object::from_members(std::move(members)));
}

/// The member of an object, or null for a missing key or a value that is
/// not an object.
inline const json::Value* member(const json::Value& value, std::string_view key) {
    return value.is_object() ? value.find(key) : nullptr;
}

/// The member when it is a string.
inline const std::string* string_member(const json::Value& value, std::string_view key) {
    const json::Value* found = member(value, key);
    return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

} // namespace omba::inference::detail
