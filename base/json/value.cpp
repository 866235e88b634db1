#include "base/json/value.h"

#include <algorithm>

namespace omba::json {

namespace {

bool key_less(const Member& member, std::string_view key) { return std::string_view(member.first) < key; }

} // namespace

void Object::set(std::string key, Value value) {
    auto it = std::lower_bound(m_members.begin(), m_members.end(), std::string_view(key), key_less);
    if (it != m_members.end() && it->first == key) {
        it->second = std::move(value);
        return;
    }
    m_members.emplace(it, std::move(key), std::move(value));
}

const Value* Object::find(std::string_view key) const {
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key, key_less);
    if (it != m_members.end() && it->first == key)
        return &it->second;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

bool Object::erase(std::string_view key) {
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key, key_less);
    if (it == m_members.end() || it->first != key)
        return false;
    m_members.erase(it);
    return true;
}

Object Object::from_members(std::vector<Member> members) {
    Object object;
    if (std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
            return !(a.first < b.first);
        }) == members.end()) {
        // Already strictly ascending, as most written records are.
        object.m_members = std::move(members);
        return object;
    }
    // A stable sort keeps equal keys in written order, so the last of a run is
    // the later one and wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    size_t out = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first)
            continue;
        if (out != i)
            members[out] = std::move(members[i]);
        ++out;
    }
    members.resize(out);
    object.m_members = std::move(members);
    return object;
}

Object Object::in_written_order(std::vector<Member> members) {
    Object object;
    object.m_members = std::move(members);
    return object;
}

bool Object::operator==(const Object& other) const { return m_members == other.m_members; }

Value generic(Value value) {
    if (value.is_array()) {
        for (Value& element : value.as_array())
            element = generic(std::move(element));
        return value;
    }
    if (!value.is_object())
        return value;
    std::vector<Member> members;
    members.reserve(value.as_object().size());
    for (Member& member : value.as_object())
        members.emplace_back(std::move(member.first), generic(std::move(member.second)));
    return Value(Object::from_members(std::move(members)));
}

const Value* Value::find(std::string_view key) const {
    if (!is_object())
        return nullptr;
    return as_object().find(key);
}

} // namespace omba::json
