#include "base/json/value.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace omba::json {

namespace {

bool key_less(const Member& member, std::string_view key) { return std::string_view(member.first) < key; }

// Byte order of keys; most keys of an object differ in their first byte,
// which is told without a call to compare the rest.
bool key_before(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
}

bool strictly_ascending(std::span<const Member> members) {
    for (size_t i = 1; i < members.size(); ++i)
        if (!key_before(members[i - 1].first, members[i].first))
            return false;
    return true;
}

// The members' positions in key order, equal keys in written order (a stable
// sort of positions, so no member is moved until its place is known).
// Objects are mostly small, where insertion beats the general sort.
void sort_positions(std::span<const Member> members, std::span<uint32_t> order) {
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto before = [&](uint32_t a, uint32_t b) { return key_before(members[a].first, members[b].first); };
    if (order.size() > 24) {
        std::stable_sort(order.begin(), order.end(), before);
        return;
    }
    for (size_t i = 1; i < order.size(); ++i) {
        const uint32_t moving = order[i];
        size_t j = i;
        for (; j > 0 && before(moving, order[j - 1]); --j)
            order[j] = order[j - 1];
        order[j] = moving;
    }
}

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
    if (strictly_ascending(members)) {
        // Already strictly ascending, as most written records are.
        object.m_members = std::move(members);
        return object;
    }
    return from_members(std::span<Member>(members));
}

Object Object::from_members(std::span<Member> members) {
    Object object;
    object.m_members.reserve(members.size());
    if (strictly_ascending(members)) {
        std::move(members.begin(), members.end(), std::back_inserter(object.m_members));
        return object;
    }
    constexpr size_t kOnStack = 64;
    uint32_t on_stack[kOnStack];
    std::vector<uint32_t> on_heap;
    std::span<uint32_t> order(on_stack, std::min(members.size(), kOnStack));
    if (members.size() > kOnStack) {
        on_heap.resize(members.size());
        order = on_heap;
    }
    sort_positions(members, order);
    // Of a run of equal keys only the last, the later written, is kept.
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && members[order[i + 1]].first == members[order[i]].first)
            continue;
        object.m_members.push_back(std::move(members[order[i]]));
    }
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
