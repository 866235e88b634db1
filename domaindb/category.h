#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omba::domaindb {

/// The built-in site categories. The enumerator's value is its position and
/// so its bit: databases name their own order in their header and are
/// translated into this one when read.
enum class Category : uint8_t {
    Adult,
    MixedAdult,
    Gambling,
    Violence,
    Drugs,
    Dating,
    Circumvention,
    UnfilteredSearch,
    PopupAds,
    Piracy,
    Suggestive,
    Anime,
    Filehosting,
    Social,
    Chat,
    Video,
    Games,
    Forums,
    Ai,
    Shopping,
    News,
    SexEducation,
};

inline constexpr size_t kCategoryCount = 22;

/// Every category in position order.
extern const std::array<Category, kCategoryCount> kAllCategories;

/// The category's word as settings, headers and decisions write it.
std::string_view category_name(Category category);

/// Exact, case-sensitive match on the name; callers trim where they need to.
std::optional<Category> category_from_name(std::string_view name);

/// A set of categories as a bit mask over their positions (22 low bits).
class CategorySet {
public:
    static constexpr uint32_t kAllBits = (1u << kCategoryCount) - 1;

    constexpr CategorySet() = default;
    /// Bits above the 22 categories are dropped.
    constexpr explicit CategorySet(uint32_t bits) : m_bits(bits & kAllBits) {}
    static constexpr CategorySet of(Category category) { return CategorySet(bit(category)); }
    static constexpr CategorySet all() { return CategorySet(kAllBits); }

    static constexpr uint32_t bit(Category category) { return 1u << static_cast<uint32_t>(category); }

    constexpr uint32_t bits() const { return m_bits; }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr bool contains(Category category) const { return (m_bits & bit(category)) != 0; }
    constexpr void insert(Category category) { m_bits |= bit(category); }
    constexpr void remove(Category category) { m_bits &= ~bit(category); }

    constexpr CategorySet operator|(CategorySet other) const { return CategorySet(m_bits | other.m_bits); }
    constexpr CategorySet operator&(CategorySet other) const { return CategorySet(m_bits & other.m_bits); }
    constexpr CategorySet& operator|=(CategorySet other) {
        m_bits |= other.m_bits;
        return *this;
    }
    constexpr bool operator==(const CategorySet&) const = default;

    /// The member with the lowest position, or none for the empty set.
    std::optional<Category> lowest() const;

    /// Member names in position order joined by "," (empty set: "").
    std::string names() const;

private:
    uint32_t m_bits = 0;
};

} // namespace omba::domaindb
