#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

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

// The configure step checks the build setting with this same script; a key
// that would not parse must stop it instead of silently pinning nothing.
TEST(PinnedKey, TheBuildSettingTakesOnlySixtyFourHexDigits) {
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    struct Case {
        const char* desc;
        std::string key;
        bool accepted;
    };
    const Case cases[] = {
        {"no key", "", true},
        {"64 digits, either case", hex, true},
        {"3 digits", "abc", false},
        {"63 digits", hex.substr(1), false},
        {"65 digits", hex + "0", false},
        {"a letter outside hex", "g" + hex.substr(1), false},
        {"a false constant of cmake", "0", false},
        {"another false constant", "OFF", false},
    };
    for (const Case& c : cases) {
        std::string command =
            fmt::format("'{}' '-DOMBA_DOMAINDB_PUBLIC_KEY={}' -P '{}/domaindb/pinned_key_setting.cmake' 2>&1",
                        OMBA_CMAKE_COMMAND, c.key, OMBA_SOURCE_DIR);
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr) << c.desc;
        std::string output;
        std::array<char, 512> chunk{};
        while (size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
            output.append(chunk.data(), got);
        int status = ::pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << c.desc;
        EXPECT_EQ(WEXITSTATUS(status) == 0, c.accepted) << c.desc << ": " << output;
        if (!c.accepted) {
            // cmake wraps the message; its start stays on one line.
            EXPECT_NE(output.find("OMBA_DOMAINDB_PUBLIC_KEY must be empty or 64 hex digits"), std::string::npos)
                << c.desc << ": " << output;
        }
    }
}

} // namespace
} // namespace omba::domaindb
