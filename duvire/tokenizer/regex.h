#pragma once

// A compiled PCRE2 pattern over UTF-8 with Unicode classes (\p{L}, \s, \w as
// Unicode defines them), JIT-compiled where the machine allows, and the one
// way the tokenizer walks its matches.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct pcre2_real_code_8;

namespace omba::tokenizer {

class Regex {
public:
    enum class Syntax { Pattern, Literal };

    static Result<Regex> compile(std::string_view source, Syntax syntax = Syntax::Pattern);

    /// Every match in `text` (valid UTF-8), left to right, without overlaps.
    /// An empty match right where the previous one ended is passed over, as
    /// the usual find-all loops do. Fails when a match runs out of its limits.
    Status find_all(std::string_view text, std::vector<std::pair<size_t, size_t>>& out) const;

private:
    struct Free {
        void operator()(pcre2_real_code_8* code) const;
    };
    std::unique_ptr<pcre2_real_code_8, Free> m_code;
};

} // namespace omba::tokenizer
