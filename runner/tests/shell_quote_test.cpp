#include "runner/shell_quote.h"

#include <gtest/gtest.h>

namespace omba::runner {
namespace {

TEST(ShellQuote, BareWordsAndQuotedOnes) {
    struct Case {
        const char* desc;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"IPv4 address", "127.0.0.1", "127.0.0.1"},
        {"IPv6 loopback", "::1", "::1"},
        {"option", "-setdnsservers", "-setdnsservers"},
        {"absolute tool", "/usr/sbin/networksetup", "/usr/sbin/networksetup"},
        {"service with hyphen", "Wi-Fi", "Wi-Fi"},
        {"every bare punctuation", "%+,-./:=@_", "%+,-./:=@_"},
        {"space", "USB 10/100/1000 LAN", "'USB 10/100/1000 LAN'"},
        {"single quote", "Bob's Wi-Fi", "'Bob'\\''s Wi-Fi'"},
        {"empty", "", "''"},
        {"byte above 0x7F", "caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"shell metacharacters", "a;rm -rf /", "'a;rm -rf /'"},
        {"angle brackets", "<duvire-password>", "'<duvire-password>'"},
        {"dollar", "$HOME", "'$HOME'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_quote(c.input), c.expected) << c.desc;
}

TEST(ShellQuote, CommandLineJoinsQuotedWordsWithSingleSpaces) {
    EXPECT_EQ(
        render_command_line("/usr/sbin/networksetup", {"-setdnsservers", "Thunderbolt Bridge", "127.0.0.1", "::1"}),
        "/usr/sbin/networksetup -setdnsservers 'Thunderbolt Bridge' 127.0.0.1 ::1");
    EXPECT_EQ(render_command_line("/sbin/pfctl", {}), "/sbin/pfctl");
}

} // namespace
} // namespace omba::runner
