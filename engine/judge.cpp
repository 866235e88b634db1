#include "engine/judge.h"

#include "base/text/white_space.h"

namespace omba::engine {

std::string Judgment::memo() const {
    std::string_view trimmed = text::trim(note);
    if (trimmed.empty())
        trimmed = text::trim(message);
    return std::string(trimmed);
}

} // namespace omba::engine
