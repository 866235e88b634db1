#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protect/tamper.h"

namespace omba::davidudu {

/// Tamper details are at most this many bytes.
inline constexpr size_t kTamperDetailBytes = 300;

/// An event whose detail is cut to at most 300 bytes at the last whole character.
protect::TamperEvent tamper_event(protect::TamperKind kind, int64_t at_ms, std::string_view detail, bool repaired);

/// The kind's name ("other" for none).
std::string_view tamper_kind_name(protect::TamperKind kind);

} // namespace omba::davidudu
