#include "engine/episode.h"

#include <gtest/gtest.h>

namespace omba::engine {
namespace {

Signal signal(int64_t at, std::optional<std::string> app, std::optional<std::string> category = std::nullopt,
              SignalKind kind = SignalKind::FocusChange) {
    Signal s;
    s.kind = kind;
    s.timestamp = at;
    s.app = std::move(app);
    s.category = std::move(category);
    return s;
}

Signal idle(int64_t at, double seconds) {
    Signal s = signal(at, "Mail", std::nullopt, SignalKind::Idle);
    s.idle_seconds = seconds;
    return s;
}

TEST(EpisodeTest, SurfaceKeyIsAppSpaceCategory) {
    EXPECT_EQ(episode::surface_key(signal(0, "Mail", "email")), "Mail email");
    EXPECT_EQ(episode::surface_key(signal(0, "Mail")), "Mail ");
    EXPECT_EQ(episode::surface_key(signal(0, std::nullopt, "email")), " email");
    EXPECT_EQ(episode::surface_key(signal(0, std::nullopt)), " ");
}

TEST(EpisodeTest, SixtySecondsFromTheStartCutAnEpisode) {
    const struct {
        const char* desc;
        int64_t at;
        bool closes;
        std::string current_id;
        int64_t current_start;
    } steps[] = {
        {"first signal opens ep-0", 0, false, "ep-0", 0},
        {"30 s stays", 30000, false, "ep-0", 0},
        {"59.999 s stays", 59999, false, "ep-0", 0},
        {"60 s from the start closes and reopens", 60000, true, "ep-1", 60000},
        {"119.999 s stays in ep-1", 119999, false, "ep-1", 60000},
        {"120 s cuts again", 120000, true, "ep-2", 120000},
    };
    EpisodeBuilder builder;
    for (const auto& step : steps) {
        // Every signal brings its own title and URL.
        Signal s = signal(step.at, "Editor", "work");
        s.title = "Draft at " + std::to_string(step.at);
        s.url = "https://docs.example/" + std::to_string(step.at);
        ConsumeResult result = builder.consume(s);
        EXPECT_EQ(result.closed.has_value(), step.closes) << step.desc;
        EXPECT_EQ(result.closed_surface.has_value(), step.closes) << step.desc;
        EXPECT_EQ(result.current.episode_id, step.current_id) << step.desc;
        EXPECT_EQ(result.current.start_time, step.current_start) << step.desc;
        EXPECT_EQ(result.current.end_time, std::nullopt) << step.desc;
        EXPECT_EQ(result.current.title, s.title) << step.desc;
        if (result.closed) {
            EXPECT_EQ(result.closed->end_time, step.at) << step.desc;
            EXPECT_EQ(result.closed->duration_ms, 60000) << step.desc;
            // A cut on the same surface folds the cutting signal in first.
            EXPECT_EQ(result.closed->title, s.title) << step.desc;
            EXPECT_EQ(result.closed_surface->url, s.url) << step.desc;
        }
    }
    EXPECT_EQ(builder.count(), 3u);
}

TEST(EpisodeTest, SwitchingSurfaceClosesAtTheSwitch) {
    EpisodeBuilder builder;
    Signal first = signal(1000, "Safari", "news");
    first.title = "Headlines";
    first.url = "https://news.example";
    builder.consume(first);
    Signal still = signal(2000, "Safari", "news", SignalKind::Idle);
    still.idle_seconds = 90;
    builder.consume(still);

    Signal other = signal(5000, "Safari", "social");
    other.title = "Feed";
    other.url = "https://social.example";
    ConsumeResult result = builder.consume(other);
    ASSERT_TRUE(result.closed);
    EXPECT_EQ(result.closed->episode_id, "ep-0");
    EXPECT_EQ(result.closed->end_time, 5000);
    EXPECT_EQ(result.closed->duration_ms, 4000);
    // The switching signal touches nothing of the episode it closes.
    EXPECT_EQ(result.closed->title, "Headlines");
    EXPECT_EQ(result.closed_surface->url, "https://news.example");
    EXPECT_EQ(result.closed_surface->category, "news");
    EXPECT_TRUE(result.closed_surface->idle);
    EXPECT_EQ(result.current.episode_id, "ep-1");
    EXPECT_EQ(result.current.title, "Feed");
    EXPECT_FALSE(builder.open_surface()->idle);
}

TEST(EpisodeTest, IdleAndInputFlags) {
    const struct {
        const char* desc;
        Signal signal;
        bool idle_after;
    } steps[] = {
        {"59.9 s is not idle", idle(1000, 59.9), false},
        {"60 s is idle", idle(2000, 60.0), true},
        {"a shorter idle leaves it idle", idle(3000, 10.0), true},
        {"input clears it", signal(4000, "Mail", std::nullopt, SignalKind::Input), false},
        {"idle again", idle(5000, 120.0), true},
        {"absent seconds change nothing", signal(6000, "Mail", std::nullopt, SignalKind::Idle), true},
    };
    EpisodeBuilder builder;
    builder.consume(signal(0, "Mail"));
    for (const auto& step : steps) {
        builder.consume(step.signal);
        EXPECT_EQ(builder.open_surface()->idle, step.idle_after) << step.desc;
    }
}

TEST(EpisodeTest, FrozenAfterTenStillSeconds) {
    const struct {
        const char* desc;
        int64_t last;
        std::optional<SignalKind> extra;
        std::optional<bool> media;
        bool frozen;
    } cases[] = {
        {"9.999 s is never frozen", 9999, std::nullopt, std::nullopt, false},
        {"10 s without anything is frozen", 10000, std::nullopt, std::nullopt, true},
        {"input keeps it live", 10000, SignalKind::Input, std::nullopt, false},
        {"media keeps it live", 10000, SignalKind::Media, true, false},
        {"media stopped again is frozen", 10000, SignalKind::Media, false, true},
    };
    for (const auto& c : cases) {
        EpisodeBuilder builder;
        builder.consume(signal(0, "Video"));
        if (c.extra) {
            Signal s = signal(100, "Video", std::nullopt, *c.extra);
            s.media_playing = c.media;
            builder.consume(s);
        }
        builder.consume(signal(c.last, "Video"));
        EXPECT_EQ(builder.open_episode()->frozen, c.frozen) << c.desc;
        EXPECT_EQ(builder.open_episode()->duration_ms, c.last) << c.desc;
    }
    EpisodeBuilder idle_builder;
    idle_builder.consume(signal(0, "Mail"));
    idle_builder.consume(idle(10000, 60));
    EXPECT_FALSE(idle_builder.open_episode()->frozen) << "idle keeps it from being frozen";
}

TEST(EpisodeTest, LatestTitleUrlCategoryButFirstApp) {
    EpisodeBuilder builder;
    Signal a = signal(0, "Safari", "news");
    a.url = "https://a.example";
    a.title = "A";
    builder.consume(a);
    Signal b = signal(10, "Safari", "news", SignalKind::UrlChange);
    b.url = "https://b.example";
    builder.consume(b);
    EXPECT_EQ(builder.open_surface()->url, "https://b.example");
    EXPECT_EQ(builder.open_episode()->title, "A") << "an absent title leaves the old one";
    EXPECT_EQ(builder.open_episode()->app, "Safari");
}

TEST(EpisodeTest, FinalizeClosesTheOpenEpisode) {
    EpisodeBuilder builder;
    EXPECT_EQ(builder.finalize(100), std::nullopt);
    builder.consume(signal(1000, "Mail"));
    builder.consume(signal(3000, "Mail"));
    std::optional<FinalizedEpisode> closed = builder.finalize(8000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->episode.end_time, 8000);
    EXPECT_EQ(closed->episode.duration_ms, 7000);
    EXPECT_EQ(builder.open_episode(), std::nullopt);
    EXPECT_EQ(builder.open_surface(), std::nullopt);
    EXPECT_EQ(builder.finalize(9000), std::nullopt);

    builder.consume(signal(10000, "Mail"));
    builder.consume(signal(12000, "Mail"));
    closed = builder.finalize(std::nullopt);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->episode.episode_id, "ep-1");
    EXPECT_EQ(closed->episode.end_time, 12000) << "no end given: the latest signal time";
}

TEST(EpisodeTest, OptionsChangeIdsAndLimits) {
    EpisodeBuilderOptions options;
    options.id_prefix = "x";
    options.max_episode_ms = 100;
    EpisodeBuilder builder(options);
    EXPECT_EQ(builder.consume(signal(0, "A")).current.episode_id, "x0");
    EXPECT_EQ(builder.consume(signal(100, "A")).current.episode_id, "x1");
}

TEST(EpisodeTest, JsonOfOpenAndClosedSnapshots) {
    EpisodeBuilder builder;
    builder.consume(signal(1000, "Mail"));
    EXPECT_EQ(json::to_text(*builder.open_episode()),
              R"({"episode_id":"ep-0","start_time":1000,"end_time":null,"duration_ms":0,"app":"Mail",)"
              R"("verdict":null,"rung":0,"frozen":false})");
    std::optional<FinalizedEpisode> closed = builder.finalize(21000);
    EXPECT_EQ(json::to_text(closed->episode),
              R"({"episode_id":"ep-0","start_time":1000,"end_time":21000,"duration_ms":20000,"app":"Mail",)"
              R"("verdict":null,"rung":0,"frozen":true})");
}

TEST(EpisodeTest, ExtremeTimesDoNotOverflow) {
    EpisodeBuilder builder;
    builder.consume(signal(std::numeric_limits<int64_t>::min(), "A"));
    ConsumeResult result = builder.consume(signal(std::numeric_limits<int64_t>::max(), "A"));
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.closed->duration_ms, std::numeric_limits<int64_t>::max());
}

} // namespace
} // namespace omba::engine
