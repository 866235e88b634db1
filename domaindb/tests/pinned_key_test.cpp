#include <gtest/gtest.h>

#include "domaindb/pinned_key.h"

namespace omba::domaindb {
namespace {

TEST(PinnedKey, FromHex) {
    std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    std::optional<PinnedKey> key = pinned_key_from_hex(hex);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ((*key)[0], 0x00);
    EXPECT_EQ((*key)[1], 0x11);
    EXPECT_EQ((*key)[31], 0xFF);
    struct Case {
        const char* desc;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"63 digits", hex.substr(1)},
        {"65 digits", hex + "0"},
        {"a letter outside hex", "g" + hex.substr(1)},
        {"white space", " " + hex.substr(1)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(pinned_key_from_hex(c.text).has_value()) << c.desc;
}

TEST(PinnedKey, TheBuildNamesNoneByDefault) {
    // The test build is configured without OMBA_DOMAINDB_PUBLIC_KEY.
    EXPECT_FALSE(built_in_pinned_key().has_value());
}

} // namespace
} // namespace omba::domaindb
