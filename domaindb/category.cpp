#include "domaindb/category.h"

#include <bit>

namespace omba::domaindb {

namespace {

constexpr std::array<std::string_view, kCategoryCount> kNames = {
    "adult",
    "mixed_adult",
    "gambling",
    "violence",
    "drugs",
    "dating",
    "circumvention",
    "unfiltered_search",
    "popup_ads",
    "piracy",
    "suggestive",
    "anime",
    "filehosting",
    "social",
    "chat",
    "video",
    "games",
    "forums",
    "ai",
    "shopping",
    "news",
    "sex_education",
};

constexpr std::array<Category, kCategoryCount> make_all() {
    std::array<Category, kCategoryCount> all{};
    for (size_t i = 0; i < kCategoryCount; ++i)
        all[i] = static_cast<Category>(i);
    return all;
}

} // namespace

const std::array<Category, kCategoryCount> kAllCategories = make_all();

std::string_view category_name(Category category) {
    auto position = static_cast<size_t>(category);
    return position < kNames.size() ? kNames[position] : std::string_view();
}

std::optional<Category> category_from_name(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name)
            return static_cast<Category>(i);
    return std::nullopt;
}

std::optional<Category> CategorySet::lowest() const {
    if (m_bits == 0)
        return std::nullopt;
    return static_cast<Category>(std::countr_zero(m_bits));
}

std::string CategorySet::names() const {
    std::string out;
    for (Category category : kAllCategories) {
        if (!contains(category))
            continue;
        if (!out.empty())
            out += ',';
        out += category_name(category);
    }
    return out;
}

} // namespace omba::domaindb
