#pragma once

// The small value types the settings are built from, shared by both programs.
// Enumerations are held as one byte whose value is the word's position: a
// lower value is always the milder setting, which the loosening test relies on.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace omba::governed {

/// How firmly the person is held to the intention, mildest first.
enum class Firmness : uint8_t { Gentle, Firm, Strict };

/// Whether the person's own language model is asked when the decider is unsure.
enum class LlmMode : uint8_t { Off, Unsure };

/// The decision service asked first; `Local` is the on-device models.
enum class DeciderProvider : uint8_t { Local, Vintora, Omba, OpenRouter, Custom };

/// How much is collected and reported, least first.
enum class DataCollection : uint8_t { Interventions, Observations, Screenshots };

/// How often the screen text and screenshots are examined. Values are kept as
/// read; bounds belong to the code that uses them.
struct Cadence {
    uint64_t text_check_ms = 1000;  // between screen text checks
    bool screen_check = true;       // screenshot checks run at all
    uint64_t screen_check_secs = 5; // between screenshot checks

    bool operator==(const Cadence&) const = default;
};

/// Timing of the intervention ladder, kept as read.
struct LadderSettings {
    uint64_t lock_base_secs = 30; // longer locks are multiples of it
    uint64_t cooldown_secs = 5;

    bool operator==(const LadderSettings&) const = default;
};

/// The lenient reader for words that come from outside the settings file
/// (a household policy, the old flat format): trimmed of Unicode white space,
/// ASCII letters lower-cased, then compared exactly. None for anything else.
std::optional<Firmness> parse_firmness(std::string_view text);
std::optional<DataCollection> parse_data_collection(std::string_view text);

} // namespace omba::governed

namespace omba::json {

template <> struct Enum<governed::Firmness> {
    static constexpr std::string_view name = "Firmness";
    static constexpr std::array<std::string_view, 3> words{"gentle", "firm", "strict"};
};
template <> struct Enum<governed::LlmMode> {
    static constexpr std::string_view name = "LlmMode";
    static constexpr std::array<std::string_view, 2> words{"off", "unsure"};
};
template <> struct Enum<governed::DeciderProvider> {
    static constexpr std::string_view name = "DeciderProvider";
    static constexpr std::array<std::string_view, 5> words{"local", "vintora", "omba", "openrouter", "custom"};
};
template <> struct Enum<governed::DataCollection> {
    static constexpr std::string_view name = "DataCollection";
    static constexpr std::array<std::string_view, 3> words{"interventions", "observations", "screenshots"};
};

template <> struct Record<governed::Cadence> {
    static constexpr std::string_view name = "Cadence";
    static constexpr auto members =
        json::members(defaulted("text_check_ms", &governed::Cadence::text_check_ms),
                      defaulted("screen_check", &governed::Cadence::screen_check),
                      defaulted("screen_check_secs", &governed::Cadence::screen_check_secs));
};
template <> struct Record<governed::LadderSettings> {
    static constexpr std::string_view name = "LadderSettings";
    static constexpr auto members =
        json::members(defaulted("lock_base_secs", &governed::LadderSettings::lock_base_secs),
                      defaulted("cooldown_secs", &governed::LadderSettings::cooldown_secs));
};

} // namespace omba::json
