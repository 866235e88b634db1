#pragma once

// How far an enforcer can act. The protector status carries it, so it sits
// here beside the other protection vocabulary rather than with the platform
// interfaces, which build on this folder.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/codec.h"

namespace omba::protect {

enum class EnforcementTier : uint8_t { Enforce, Shield, ReportOnly };

} // namespace omba::protect

namespace omba::json {

template <> struct Enum<protect::EnforcementTier> {
    static constexpr std::string_view name = "EnforcementTier";
    static constexpr std::array<std::string_view, 3> words{"enforce", "shield", "report_only"};
};

/// Read as one of its words; a value that was buffered first (inside a
/// tagged record) may also hold the variant index 0, 1 or 2. Written as its
/// word.
template <> struct Codec<protect::EnforcementTier> {
    using Tier = protect::EnforcementTier;
    static constexpr auto& words = Enum<Tier>::words;

    template <class Source> static Status read(Source& source, Tier& out) {
        if constexpr (requires {
                          source.mode();
                          source.value();
                      }) {
            if (source.mode() == SourceMode::Content && source.value().type() == Value::Type::Unsigned) {
                const uint64_t index = source.value().as_unsigned();
                if (index >= words.size())
                    return message::invalid_value(found::unsigned_integer(index),
                                                  "variant index 0 <= i < " + std::to_string(words.size()));
                out = static_cast<Tier>(index);
                return ok();
            }
        }
        return source.read_enum([&](std::string_view word) -> Status {
            std::optional<Tier> tier = enum_from_word<Tier>(word);
            if (!tier)
                return message::unknown_variant(word, words);
            out = *tier;
            return ok();
        });
    }
    static void write(Writer& w, Tier v) { w.string(enum_word(v)); }
    static Value to_value(Tier v) { return Value(enum_word(v)); }
};

} // namespace omba::json
