#include "app/tray/texts.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace omba::tray {
namespace {

TEST(FirstWords, Table) {
    struct Case {
        const char* desc;
        std::string text;
        size_t n;
        std::string out;
    };
    const Case cases[] = {
        {"empty", "", 6, ""},
        {"all blank", " \t\n\u3000 ", 6, ""},
        {"fewer words", "  capture  failed ", 6, "capture failed"},
        {"exactly n", "one two three", 3, "one two three"},
        {"one more than n", "one two three four", 3, "one two three\u2026"},
        {"ten words to six", "screen capture failed because the display went away during a check", 6,
         "screen capture failed because the display\u2026"},
        {"unicode white space splits", "a\u00a0b\u2003c\u2028d", 2, "a b\u2026"},
        {"zero-width space is not white space", "a\u200bb c", 1, "a\u200bb\u2026"},
        {"n of zero", "anything", 0, "\u2026"},
        {"ill-formed bytes are replaced", "bad\xff word", 6, "bad\uFFFD word"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_words(c.text, c.n), c.out) << c.desc;
}

TEST(FirstWords, VeryLongTextKeepsOnlyItsFirstWords) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "word ";
    EXPECT_EQ(first_words(text, 5), "word word word word word\u2026");
}

TEST(Ago, Table) {
    constexpr int64_t now = 1'800'000'000'000;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* desc;
        int64_t then;
        int64_t now;
        std::string out;
    };
    const Case cases[] = {
        {"same instant", now, now, "just now"},
        {"in the future", now + 5'000'000, now, "just now"},
        {"59,999 ms", now - 59'999, now, "just now"},
        {"60,000 ms", now - 60'000, now, "1m ago"},
        {"90 s", now - 90'000, now, "1m ago"},
        {"3,599,999 ms", now - 3'599'999, now, "59m ago"},
        {"3,600,000 ms", now - 3'600'000, now, "1h ago"},
        {"two days", now - 2 * 86'400'000, now, "48h ago"},
        {"then at the bottom of the range", kMin, now, "2562047788015h ago"},
        {"then at the top of the range", kMax, kMin, "just now"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ago(c.then, c.now), c.out) << c.desc;
}

std::int64_t fixed(std::int64_t secs) {
    return secs;
}

TEST(FmtClock, Table) {
    constexpr int64_t day = 1'800'000'000'000 / 86'400'000 * 86'400'000; // a UTC midnight
    struct Case {
        const char* desc;
        int64_t t;
        int64_t offset;
        std::string out;
    };
    const Case cases[] = {
        {"midnight", day, 0, "12:00 am"},
        {"one minute past midnight", day + 60'000, 0, "12:01 am"},
        {"1 am", day + 3'600'000, 0, "1:00 am"},
        {"11:59 am", day + 11 * 3'600'000 + 59 * 60'000, 0, "11:59 am"},
        {"noon", day + 12 * 3'600'000, 0, "12:00 pm"},
        {"13:07", day + 13 * 3'600'000 + 7 * 60'000, 0, "1:07 pm"},
        {"9:05 pm", day + 21 * 3'600'000 + 5 * 60'000, 0, "9:05 pm"},
        {"23:59:59.999", day + 86'400'000 - 1, 0, "11:59 pm"},
        {"an offset east crosses midnight", day + 23 * 3'600'000, 2 * 3600, "1:00 am"},
        {"an offset west goes back a day", day + 3'600'000, -5 * 3600, "8:00 pm"},
        {"half-hour offset", day, 5 * 3600 + 30 * 60, "5:30 am"},
        {"before the epoch", -60'000, 0, "11:59 pm"},
        {"before the epoch, partial second truncates toward zero", -1, 0, "12:00 am"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmt_clock(c.t, [&](int64_t) { return fixed(c.offset); }), c.out) << c.desc;
}

/// Runs the body with `TZ` set to `zone`, then puts the old setting back.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

TEST(FmtClock, UsesTheOffsetAtThatInstantAcrossADaylightSavingChange) {
    LocalZone berlin("Europe/Berlin");
    // Sunday 29 March 2026: at 01:00 UTC Berlin goes from UTC+1 to UTC+2.
    constexpr int64_t change = 1'774'746'000'000; // 2026-03-29T01:00:00Z
    struct Case {
        const char* desc;
        int64_t t;
        std::string out;
    };
    const Case cases[] = {
        {"an hour before the change, winter time", change - 3'600'000, "1:00 am"},
        {"one minute before the change", change - 60'000, "1:59 am"},
        {"the change itself, summer time", change, "3:00 am"},
        {"the evening after, summer time", change + 18 * 3'600'000 + 5 * 60'000, "9:05 pm"},
        // 25 October 2026: at 01:00 UTC Berlin goes back to UTC+1.
        {"autumn, before going back", 1'792'890'000'000 - 60'000, "2:59 am"},
        {"autumn, after going back", 1'792'890'000'000, "2:00 am"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt_clock(c.t), c.out) << c.desc;
        EXPECT_EQ(fmt_clock(c.t, system_offset_at), c.out) << c.desc;
    }
    // A deadline after the change, read before it, shows the time it will be then.
    EXPECT_EQ(system_offset_at(change - 3'600'000), 3600);
    EXPECT_EQ(system_offset_at(change), 7200);
}

TEST(FmtClock, UtcWhenTheZoneIsUtc) {
    LocalZone utc("UTC");
    EXPECT_EQ(system_offset_at(1'774'746'000'000), 0);
    EXPECT_EQ(fmt_clock(1'774'746'000'000), "1:00 am");
}

} // namespace
} // namespace omba::tray
