#include "engine/episode.h"

#include <utility>

#include "base/text/utf8.h"
#include "engine/arith_internal.h"

namespace omba::engine {

namespace episode {

std::string surface_key(const Signal& signal) {
    std::string key = signal.app.value_or("");
    key += ' ';
    if (signal.category)
        key += *signal.category;
    return key;
}

} // namespace episode

EpisodeBuilder::EpisodeBuilder(EpisodeBuilderOptions options) : m_options(std::move(options)) {
    m_options.id_prefix = text::to_valid_utf8(m_options.id_prefix);
}

ConsumeResult EpisodeBuilder::consume(const Signal& signal) {
    std::string key = episode::surface_key(signal);
    if (!m_open) {
        open_new(signal, std::move(key));
        return {std::nullopt, snapshot(*m_open, std::nullopt), std::nullopt};
    }
    if (m_open->key != key) {
        // The switching signal belongs to the new surface: none of its state
        // is folded into the episode it closes.
        m_open->last_ms = signal.timestamp;
        return close_and_reopen(signal, std::move(key));
    }
    apply_signal_state(*m_open, signal);
    m_open->last_ms = signal.timestamp;
    // Measured from the start, so a surface that stays in view is cut into
    // consecutive episodes of about max_episode_ms each.
    if (detail::saturating_sub(signal.timestamp, m_open->start_ms) < m_options.max_episode_ms)
        return {std::nullopt, snapshot(*m_open, std::nullopt), std::nullopt};
    return close_and_reopen(signal, std::move(key));
}

ConsumeResult EpisodeBuilder::close_and_reopen(const Signal& signal, std::string key) {
    ConsumeResult result;
    result.closed = snapshot(*m_open, signal.timestamp);
    result.closed_surface = surface_of(*m_open);
    open_new(signal, std::move(key));
    result.current = snapshot(*m_open, std::nullopt);
    return result;
}

std::optional<Episode> EpisodeBuilder::open_episode() const {
    if (!m_open)
        return std::nullopt;
    return snapshot(*m_open, std::nullopt);
}

std::optional<EpisodeSurface> EpisodeBuilder::open_surface() const {
    if (!m_open)
        return std::nullopt;
    return surface_of(*m_open);
}

std::optional<FinalizedEpisode> EpisodeBuilder::finalize(std::optional<int64_t> end_ms) {
    if (!m_open)
        return std::nullopt;
    OpenEpisode open = std::move(*m_open);
    m_open.reset();
    if (end_ms)
        open.last_ms = *end_ms;
    return FinalizedEpisode{snapshot(open, open.last_ms), surface_of(open)};
}

void EpisodeBuilder::open_new(const Signal& signal, std::string key) {
    OpenEpisode open;
    open.id = m_options.id_prefix + std::to_string(m_count);
    ++m_count;
    open.key = std::move(key);
    open.app = signal.app;
    open.title = signal.title;
    open.category = signal.category;
    open.url = signal.url;
    open.start_ms = signal.timestamp;
    open.last_ms = signal.timestamp;
    apply_signal_state(open, signal);
    m_open = std::move(open);
}

void EpisodeBuilder::apply_signal_state(OpenEpisode& open, const Signal& signal) const {
    if (signal.title)
        open.title = signal.title;
    if (signal.url)
        open.url = signal.url;
    if (signal.category)
        open.category = signal.category;
    if (signal.kind == SignalKind::Idle && signal.idle_seconds && *signal.idle_seconds >= m_options.idle_after_secs)
        open.idle = true;
    if (signal.kind == SignalKind::Input) {
        open.input_seen = true;
        open.idle = false;
    }
    if (signal.media_playing)
        open.media_playing = *signal.media_playing;
}

Episode EpisodeBuilder::snapshot(const OpenEpisode& open, std::optional<int64_t> closing_end) const {
    Episode episode;
    episode.episode_id = open.id;
    episode.start_time = open.start_ms;
    episode.end_time = closing_end;
    episode.duration_ms = detail::saturating_sub(closing_end.value_or(open.last_ms), open.start_ms);
    episode.app = open.app;
    episode.title = open.title;
    episode.frozen =
        episode.duration_ms >= m_options.frozen_after_ms && !open.input_seen && !open.media_playing && !open.idle;
    return episode;
}

EpisodeSurface EpisodeBuilder::surface_of(const OpenEpisode& open) {
    return EpisodeSurface{open.url, open.category, open.idle};
}

} // namespace omba::engine
