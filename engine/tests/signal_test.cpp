#include "engine/signal.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace omba::engine {
namespace {

RawSignalLike of_type(std::optional<std::string> type) {
    RawSignalLike raw;
    raw.type = std::move(type);
    return raw;
}

TEST(SignalTest, UnknownTypesAreRefusedByName) {
    const struct {
        const char* desc;
        std::optional<std::string> type;
        std::string message;
    } cases[] = {
        {"missing", std::nullopt, "unknown signal type: None"},
        {"empty", "", "unknown signal type: "},
        {"letter case differs", "Focus_Change", "unknown signal type: Focus_Change"},
        {"unknown word", "scroll", "unknown signal type: scroll"},
        {"surrounding space is not trimmed", " idle", "unknown signal type:  idle"},
    };
    for (const auto& c : cases) {
        Result<Signal> signal = episode::normalize_signal(of_type(c.type), 0);
        ASSERT_FALSE(signal.ok()) << c.desc;
        EXPECT_EQ(signal.error().message, c.message) << c.desc;
        EXPECT_TRUE(signal.error().is(EngineError::UnknownSignalType)) << c.desc;
    }
    EXPECT_EQ(NormalizeError{"x"}.display(), "unknown signal type: x");
}

TEST(SignalTest, EveryKindWordReads) {
    const struct {
        const char* word;
        SignalKind kind;
    } cases[] = {
        {"focus_change", SignalKind::FocusChange},
        {"url_change", SignalKind::UrlChange},
        {"app_change", SignalKind::AppChange},
        {"idle", SignalKind::Idle},
        {"media", SignalKind::Media},
        {"input", SignalKind::Input},
    };
    for (const auto& c : cases)
        EXPECT_EQ(must(episode::normalize_signal(of_type(c.word), 0)).kind, c.kind) << c.word;
}

TEST(SignalTest, TextsAreCleaned) {
    const struct {
        const char* desc;
        std::optional<std::string> in;
        std::optional<std::string> app_or_title;    // app and title: trimmed only
        std::optional<std::string> url_or_category; // url and category: trimmed and fully lower-cased
    } cases[] = {
        {"surrounding spaces go, case stays", "  Safari  ", "Safari", "safari"},
        {"only spaces become absent", "   ", std::nullopt, std::nullopt},
        {"empty becomes absent", "", std::nullopt, std::nullopt},
        {"absent stays absent", std::nullopt, std::nullopt, std::nullopt},
        {"mixed-case URL", " HTTPS://Example.COM/Path ", "HTTPS://Example.COM/Path", "https://example.com/path"},
        {"full Unicode lower-casing", "\u00c4PFEL \u0130", "\u00c4PFEL \u0130", "\u00e4pfel i\u0307"},
        {"final sigma", "\u039f\u0394\u039f\u03a3", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
        {"Unicode white space trims", "\u3000Mail\u2029", "Mail", "mail"},
        {"ill-formed bytes become U+FFFD", "a\xFF", "a\uFFFD", "a\uFFFD"},
    };
    for (const auto& c : cases) {
        RawSignalLike raw = of_type("focus_change");
        raw.app = raw.title = raw.url = raw.category = c.in;
        Signal signal = must(episode::normalize_signal(raw, 0));
        EXPECT_EQ(signal.app, c.app_or_title) << c.desc;
        EXPECT_EQ(signal.title, c.app_or_title) << c.desc;
        EXPECT_EQ(signal.url, c.url_or_category) << c.desc;
        EXPECT_EQ(signal.category, c.url_or_category) << c.desc;
    }
}

TEST(SignalTest, IdleSecondsNeverNegative) {
    const struct {
        const char* desc;
        std::optional<double> in;
        std::optional<double> out;
    } cases[] = {
        {"minus one becomes absent", -1.0, std::nullopt},
        {"zero stays", 0.0, 0.0},
        {"positive stays", 59.9, 59.9},
        {"not a number becomes absent", std::nan(""), std::nullopt},
        {"absent stays absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        RawSignalLike raw = of_type("idle");
        raw.idle_seconds = c.in;
        EXPECT_EQ(must(episode::normalize_signal(raw, 0)).idle_seconds, c.out) << c.desc;
    }
}

TEST(SignalTest, MissingTimestampTakesTheDefault) {
    RawSignalLike raw = of_type("media");
    raw.media_playing = true;
    Signal signal = must(episode::normalize_signal(raw, 4242));
    EXPECT_EQ(signal.timestamp, 4242);
    EXPECT_EQ(signal.media_playing, true);
    raw.timestamp = 7;
    EXPECT_EQ(must(episode::normalize_signal(raw, 4242)).timestamp, 7);
}

TEST(SignalTest, RawSignalReadsFromJson) {
    RawSignalLike raw = must(json::read_text<RawSignalLike>(
        R"({"type":"idle","timestamp":5,"idle_seconds":61.5,"app":"Mail","unknown":1})"));
    EXPECT_EQ(raw.type, "idle");
    EXPECT_EQ(raw.timestamp, 5);
    EXPECT_EQ(raw.idle_seconds, 61.5);
    EXPECT_EQ(raw.app, "Mail");
    EXPECT_EQ(json::to_text(raw), R"({"timestamp":5,"type":"idle","app":"Mail","idle_seconds":61.5})");
}

} // namespace
} // namespace omba::engine
