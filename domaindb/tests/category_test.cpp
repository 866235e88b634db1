#include <gtest/gtest.h>

#include "domaindb/category.h"

namespace omba::domaindb {
namespace {

TEST(Category, NamesAndBitsFollowTheBuiltInTable) {
    struct Case {
        Category category;
        std::string_view name;
        uint32_t bit;
    };
    const Case cases[] = {
        {Category::Adult, "adult", 0x1},
        {Category::MixedAdult, "mixed_adult", 0x2},
        {Category::Gambling, "gambling", 0x4},
        {Category::Violence, "violence", 0x8},
        {Category::Drugs, "drugs", 0x10},
        {Category::Dating, "dating", 0x20},
        {Category::Circumvention, "circumvention", 0x40},
        {Category::UnfilteredSearch, "unfiltered_search", 0x80},
        {Category::PopupAds, "popup_ads", 0x100},
        {Category::Piracy, "piracy", 0x200},
        {Category::Suggestive, "suggestive", 0x400},
        {Category::Anime, "anime", 0x800},
        {Category::Filehosting, "filehosting", 0x1000},
        {Category::Social, "social", 0x2000},
        {Category::Chat, "chat", 0x4000},
        {Category::Video, "video", 0x8000},
        {Category::Games, "games", 0x10000},
        {Category::Forums, "forums", 0x20000},
        {Category::Ai, "ai", 0x40000},
        {Category::Shopping, "shopping", 0x80000},
        {Category::News, "news", 0x100000},
        {Category::SexEducation, "sex_education", 0x200000},
    };
    ASSERT_EQ(std::size(cases), kCategoryCount);
    for (size_t i = 0; i < kCategoryCount; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(kAllCategories[i], c.category) << c.name;
        EXPECT_EQ(category_name(c.category), c.name) << c.name;
        EXPECT_EQ(CategorySet::bit(c.category), c.bit) << c.name;
        EXPECT_EQ(category_from_name(c.name), c.category) << c.name;
    }
}

TEST(Category, FromNameIsExact) {
    for (std::string_view text : {"Adult", " adult", "adult ", "adults", "", "ADULT", "mixed-adult"})
        EXPECT_FALSE(category_from_name(text).has_value()) << "'" << text << "'";
}

TEST(CategorySet, NamesLowestAndUnion) {
    struct Case {
        const char* desc;
        uint32_t bits;
        std::string names;
        std::optional<Category> lowest;
    };
    const Case cases[] = {
        {"adult and shopping", 0x80001, "adult,shopping", Category::Adult},
        {"empty", 0, "", std::nullopt},
        {"one high member", 0x200000, "sex_education", Category::SexEducation},
        {"bits above the 22 are dropped", 0xFFC00000u | 0x4, "gambling", Category::Gambling},
        {"all", 0x3FFFFF,
         "adult,mixed_adult,gambling,violence,drugs,dating,circumvention,unfiltered_search,popup_ads,piracy,"
         "suggestive,anime,filehosting,social,chat,video,games,forums,ai,shopping,news,sex_education",
         Category::Adult},
    };
    for (const Case& c : cases) {
        CategorySet set(c.bits);
        EXPECT_EQ(set.names(), c.names) << c.desc;
        EXPECT_EQ(set.lowest(), c.lowest) << c.desc;
    }
    CategorySet both = CategorySet::of(Category::News) | CategorySet::of(Category::Ai);
    EXPECT_EQ(both.bits(), 0x140000u);
    EXPECT_EQ((both & CategorySet::of(Category::Ai)).bits(), 0x40000u);
    EXPECT_EQ(CategorySet::all().bits(), 0x3FFFFFu);
}

} // namespace
} // namespace omba::domaindb
