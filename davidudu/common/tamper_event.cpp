#include "davidudu/common/tamper_event.h"

namespace omba::davidudu {

protect::TamperEvent tamper_event(protect::TamperKind kind, int64_t at_ms, std::string_view detail, bool repaired) {
    if (detail.size() > kTamperDetailBytes) {
        size_t cut = kTamperDetailBytes;
        // Back over continuation bytes to the start of the character that crosses the limit.
        while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80)
            --cut;
        detail = detail.substr(0, cut);
    }
    return protect::TamperEvent{kind, at_ms, std::string(detail), repaired};
}

std::string_view tamper_kind_name(protect::TamperKind kind) {
    const auto& words = json::Enum<protect::TamperKind>::words;
    const size_t index = static_cast<size_t>(kind);
    return index < words.size() ? words[index] : std::string_view("other");
}

} // namespace omba::davidudu
