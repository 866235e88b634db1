#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace omba::json {

class Value;

using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

/// An object's members, kept sorted by the bytes of their keys with no key
/// twice (the generic value's rule: a repeated key keeps the later value).
/// Buffered request content is the one exception: it keeps members in written
/// order, repeats included, and is only ever walked in order.
class Object {
public:
    Object() = default;

    /// Inserts or replaces, keeping the order.
    void set(std::string key, Value value);
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool erase(std::string_view key);

    using const_iterator_type = std::vector<Member>::const_iterator;

    using iterator_type = std::vector<Member>::iterator;

    size_t size() const;
    bool empty() const;
    const_iterator_type begin() const;
    const_iterator_type end() const;
    iterator_type begin();
    iterator_type end();

    /// Takes members in any order; sorts them and lets the later of two equal
    /// keys win.
    static Object from_members(std::vector<Member> members);
    /// The same from a range whose members are moved out (the range is left
    /// with moved-from members); each member is moved once.
    static Object from_members(std::span<Member> members);
    /// Takes members exactly as given (written order, repeats kept).
    static Object in_written_order(std::vector<Member> members);

    bool operator==(const Object&) const;

private:
    std::vector<Member> m_members;
};

/// A JSON value. Integers keep their sign class: non-negative integers are
/// held as unsigned, negative ones as signed, as the reader produces them.
class Value {
public:
    enum class Type : uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    Value(int v) : m_data(signed_data(v)) {}
    Value(unsigned v) : m_data(static_cast<uint64_t>(v)) {}
    Value(long v) : m_data(signed_data(v)) {}
    Value(unsigned long v) : m_data(static_cast<uint64_t>(v)) {}
    Value(long long v) : m_data(signed_data(v)) {}
    Value(unsigned long long v) : m_data(static_cast<uint64_t>(v)) {}
    Value(double d) : m_data(d) {}
    Value(const char* s) : m_data(std::string(s)) {}
    Value(std::string_view s) : m_data(std::string(s)) {}
    Value(std::string s) : m_data(std::move(s)) {}
    Value(Array a) : m_data(std::move(a)) {}
    Value(Object o) : m_data(std::move(o)) {}

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_integer() const { return type() == Type::Unsigned || type() == Type::Signed; }
    bool is_number() const { return is_integer() || type() == Type::Double; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool as_bool() const { return std::get<bool>(m_data); }
    uint64_t as_unsigned() const { return std::get<uint64_t>(m_data); }
    int64_t as_signed() const { return std::get<int64_t>(m_data); }
    double as_double() const { return std::get<double>(m_data); }
    const std::string& as_string() const { return std::get<std::string>(m_data); }
    std::string& as_string() { return std::get<std::string>(m_data); }
    const Array& as_array() const { return std::get<Array>(m_data); }
    Array& as_array() { return std::get<Array>(m_data); }
    const Object& as_object() const { return std::get<Object>(m_data); }
    Object& as_object() { return std::get<Object>(m_data); }

    /// The member's value when this is an object holding `key`, else null.
    const Value* find(std::string_view key) const;

    bool operator==(const Value&) const = default;

private:
    using Data = std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object>;
    static Data signed_data(int64_t v) {
        if (v >= 0)
            return Data(std::in_place_index<2>, static_cast<uint64_t>(v));
        return Data(std::in_place_index<3>, v);
    }

    Data m_data;
};

/// The generic form of a value: every object, at every depth, sorted by key
/// with the later of two equal keys kept. Buffered content read as a plain
/// value goes through this, so a value never keeps written order.
Value generic(Value value);

// Defined here, where Value is complete.
inline size_t Object::size() const { return m_members.size(); }
inline bool Object::empty() const { return m_members.empty(); }
inline Object::const_iterator_type Object::begin() const { return m_members.begin(); }
inline Object::const_iterator_type Object::end() const { return m_members.end(); }
inline Object::iterator_type Object::begin() { return m_members.begin(); }
inline Object::iterator_type Object::end() { return m_members.end(); }

} // namespace omba::json
