#include "inference/screen_text.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace omba::inference::screen {
namespace {

std::string stats_text(std::string_view line) {
    std::optional<json::Value> map = parse_stats_line(line);
    return map ? json::write_compact(*map) : "none";
}

TEST(ScreenText, StatsLine) {
    const struct {
        const char* desc;
        const char* line;
        const char* expected;
    } cases[] = {
        {"native line", "#stats nodes=12 images=0 chars=340 visible=8 offscreen=3 truncated=1",
         R"({"chars":340,"images":0,"nodes":12,"offscreen":3,"truncated":true,"visible":8})"},
        {"truncated zero", "#stats truncated=0", R"({"truncated":false})"},
        {"token without equals", "#stats nodes=1 broken", "none"},
        {"bare", "#stats", "{}"},
        {"white space around", "  \t#stats nodes=2  \r\n", R"({"nodes":2})"},
        {"negative stays text", "#stats delta=-3", R"({"delta":"-3"})"},
        {"empty value", "#stats key=", R"({"key":""})"},
        {"later key wins", "#stats a=1 a=2", R"({"a":2})"},
        {"five characters", "#stat", "none"},
        {"not a stats line", "hello #stats a=1", "none"},
        {"plus sign", "#stats a=+7", R"({"a":7})"},
        {"lone plus", "#stats a=+", R"({"a":"+"})"},
        {"overflow is text", "#stats a=18446744073709551616", R"({"a":"18446744073709551616"})"},
        {"truncated word stays text", "#stats truncated=yes", R"({"truncated":"yes"})"},
        {"value with equals", "#stats a=b=c", R"({"a":"b=c"})"},
        {"unicode white space separates", "#stats a=1\u3000b=2", R"({"a":1,"b":2})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stats_text(c.line), c.expected) << c.desc;
}

TEST(ScreenText, SplitCleansAndDeduplicates) {
    const ScreenText split =
        split_screen_text("Hello   World\n\tHELLO WORLD\n#offscreen\nhello world\nFooter line", 6000);
    EXPECT_EQ(split.visible, (std::vector<std::string>{"Hello World"}));
    EXPECT_EQ(split.offscreen, (std::vector<std::string>{"Footer line"}));
    EXPECT_FALSE(split.truncated);
}

TEST(ScreenText, SplitDropsShortLines) {
    const ScreenText split = split_screen_text("a\n   \n\nab\r\n x \n", 6000);
    EXPECT_EQ(split.visible, (std::vector<std::string>{"ab"}));
}

TEST(ScreenText, SplitBudget) {
    const struct {
        const char* desc;
        std::string block;
        size_t budget;
        std::vector<std::string> visible;
    } cases[] = {
        {"third line does not fit", "aaaaaaaaaa\nbbbbbbbbbb\ncccccc\ndddd", 20, {"aaaaaaaaaa", "bbbbbbbbbb"}},
        {"long first line cut", std::string(40, 'x'), 30, {std::string(30, 'x') + "\u2026"}},
        {"fifteen remaining is too few", std::string(40, 'x'), 15, {}},
        {"sixteen remaining are kept", std::string(40, 'x'), 16, {std::string(16, 'x') + "\u2026"}},
        {"characters not bytes", "ééééé\n" + std::string(30, 'y'), 25, {"ééééé", std::string(20, 'y') + "\u2026"}},
    };
    for (const auto& c : cases) {
        const ScreenText split = split_screen_text(c.block, c.budget);
        EXPECT_EQ(split.visible, c.visible) << c.desc;
        EXPECT_TRUE(split.truncated) << c.desc;
    }
}

TEST(ScreenText, CutStopsReading) {
    // After the cut nothing else is read: the marker and later lines are ignored.
    const ScreenText split = split_screen_text(std::string(40, 'x') + "\n#offscreen\nfurther", 20);
    EXPECT_TRUE(split.offscreen.empty());
    EXPECT_EQ(split.visible.size(), 1u);
}

TEST(ScreenText, CutOffscreenLineGoesToOffscreen) {
    const ScreenText split = split_screen_text("visible\n#offscreen\n" + std::string(40, 'z'), 27);
    EXPECT_EQ(split.visible, (std::vector<std::string>{"visible"}));
    EXPECT_EQ(split.offscreen, (std::vector<std::string>{std::string(20, 'z') + "\u2026"}));
}

TEST(ScreenText, StatsAnywhereSetsTruncated) {
    EXPECT_TRUE(split_screen_text("one line\n  #stats truncated=1\nother line", 6000).truncated);
    EXPECT_FALSE(split_screen_text("#stats truncated=0\nline", 6000).truncated);
    EXPECT_FALSE(split_screen_text("#stats truncated=yes\nline", 6000).truncated);
    // A stats line that does not parse is dropped, not kept as content.
    const ScreenText broken = split_screen_text("#stats broken\nline", 6000);
    EXPECT_EQ(broken.visible, (std::vector<std::string>{"line"}));
}

TEST(ScreenText, UnicodeLowerCaseDeduplication) {
    const ScreenText split = split_screen_text("ÉCOLE Ouverte\nécole ouverte", 6000);
    EXPECT_EQ(split.visible, (std::vector<std::string>{"ÉCOLE Ouverte"}));
}

TEST(ScreenText, PromptText) {
    const struct {
        const char* desc;
        const char* block;
        const char* expected;
    } cases[] = {
        {"stats, title, marker, footer", "#stats nodes=1\nTitle  line\n  #offscreen\nFooter",
         "Title  line\n\u2014 further down the page, not on screen \u2014\nFooter"},
        {"empty block", "", ""},
        {"final line break", "one\ntwo\n", "one\ntwo"},
        {"duplicates and blanks kept", "a\n\n a\n", "a\n\n a"},
        {"crlf separators", "one\r\ntwo", "one\ntwo"},
        {"short prefixes are content", "#stat\n#offscree", "#stat\n#offscree"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen_text_for_prompt(c.block), c.expected) << c.desc;
}

} // namespace
} // namespace omba::inference::screen
