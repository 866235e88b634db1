#pragma once

// Episodes: stretches of time on one surface (the same application and
// category). The builder keeps the one open episode and answers snapshots.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"
#include "engine/signal.h"
#include "engine/verdict.h"

namespace omba::engine {

struct EpisodeBuilderOptions {
    std::string id_prefix = "ep-";
    int64_t frozen_after_ms = 10000; ///< this long without input, media or idleness is "frozen"
    int64_t max_episode_ms = 60000;  ///< closed at the first signal this long or longer after its start
    double idle_after_secs = 60.0;   ///< an "idle" signal of at least this marks the episode idle

    static EpisodeBuilderOptions defaults() { return {}; }
};

struct OpenEpisode {
    std::string id;  ///< the prefix and the builder's episode count
    std::string key; ///< "{app} {category}"
    std::optional<std::string> app;
    std::optional<std::string> title;    ///< latest seen
    std::optional<std::string> category; ///< latest seen
    std::optional<std::string> url;      ///< latest seen
    int64_t start_ms = 0;
    int64_t last_ms = 0;
    bool input_seen = false;
    bool media_playing = false;
    bool idle = false; ///< a long enough "idle" came and no "input" since
};

/// What the pact evaluation and the idle test need of an episode.
struct EpisodeSurface {
    std::optional<std::string> url;
    std::optional<std::string> category;
    bool idle = false;
};

/// A snapshot of an episode, open or closed.
struct Episode {
    std::string episode_id;
    int64_t start_time = 0;
    std::optional<int64_t> end_time; ///< set only in a closing snapshot
    int64_t duration_ms = 0;
    std::optional<std::string> app;
    std::optional<std::string> title;
    std::optional<Verdict> verdict; ///< filled by the engine
    uint8_t rung = 0;               ///< filled by the engine
    bool frozen = false;
};

/// The answer of `EpisodeBuilder::consume`; `closed` and `closed_surface` are
/// present together.
struct ConsumeResult {
    std::optional<Episode> closed;
    Episode current;
    std::optional<EpisodeSurface> closed_surface;
};

struct FinalizedEpisode {
    Episode episode;
    EpisodeSurface surface;
};

class EpisodeBuilder {
public:
    /// An id prefix that is not well-formed UTF-8 is repaired: episode ids
    /// go into the ledger.
    explicit EpisodeBuilder(EpisodeBuilderOptions options = {});

    ConsumeResult consume(const Signal& signal);
    /// A snapshot that does not close the open episode.
    std::optional<Episode> open_episode() const;
    std::optional<EpisodeSurface> open_surface() const;
    /// Closes the open episode, if any; a given end becomes its last time.
    std::optional<FinalizedEpisode> finalize(std::optional<int64_t> end_ms);

    const EpisodeBuilderOptions& options() const { return m_options; }
    /// Episodes opened so far.
    uint64_t count() const { return m_count; }

private:
    void open_new(const Signal& signal, std::string key);
    void apply_signal_state(OpenEpisode& open, const Signal& signal) const;
    Episode snapshot(const OpenEpisode& open, std::optional<int64_t> closing_end) const;
    static EpisodeSurface surface_of(const OpenEpisode& open);
    ConsumeResult close_and_reopen(const Signal& signal, std::string key);

    EpisodeBuilderOptions m_options;
    std::optional<OpenEpisode> m_open; // the one open episode
    uint64_t m_count = 0;              // episodes opened, numbers the ids
};

namespace episode {

/// "{app} {category}", each empty when absent.
std::string surface_key(const Signal& signal);

} // namespace episode

} // namespace omba::engine

namespace omba::json {

template <> struct Record<engine::Episode> {
    static constexpr std::string_view name = "Episode";
    static constexpr auto members = json::members(
        required("episode_id", &engine::Episode::episode_id), required("start_time", &engine::Episode::start_time),
        optional("end_time", &engine::Episode::end_time), required("duration_ms", &engine::Episode::duration_ms),
        optional("app", &engine::Episode::app, SkipIfNone), optional("title", &engine::Episode::title, SkipIfNone),
        optional("verdict", &engine::Episode::verdict), required("rung", &engine::Episode::rung),
        required("frozen", &engine::Episode::frozen));
};

} // namespace omba::json
