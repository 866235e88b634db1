#include "duvire/tokenizer/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "duvire/tokenizer/unicode_props.h"

namespace omba::tokenizer {

namespace {

// Bounds for one match, so a pattern with heavy backtracking fails the text
// instead of stalling the caller.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 4 * 1024 * 1024;

std::string pcre2_text(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return fmt::format("error {}", code);
    return reinterpret_cast<const char*>(buffer);
}

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct ContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// One match context per thread: the JIT stack belongs to the thread that
// matches with it.
pcre2_match_context* thread_context() {
    thread_local std::unique_ptr<pcre2_jit_stack, JitStackFree> stack(
        pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
    thread_local std::unique_ptr<pcre2_match_context, ContextFree> context = [] {
        std::unique_ptr<pcre2_match_context, ContextFree> c(pcre2_match_context_create(nullptr));
        if (c) {
            pcre2_set_match_limit(c.get(), kMatchLimit);
            pcre2_set_depth_limit(c.get(), kDepthLimit);
            if (stack)
                pcre2_jit_stack_assign(c.get(), nullptr, stack.get());
        }
        return c;
    }();
    return context.get();
}

} // namespace

void Regex::Free::operator()(pcre2_real_code_8* code) const {
    pcre2_code_free(code);
}

Result<Regex> Regex::compile(std::string_view source, Syntax syntax) {
    const uint32_t options = syntax == Syntax::Literal ? (PCRE2_UTF | PCRE2_LITERAL) : (PCRE2_UTF | PCRE2_UCP);
    int code = 0;
    PCRE2_SIZE at = 0;
    Regex out;
    out.m_code.reset(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &code, &at, nullptr));
    if (!out.m_code)
        return Error(fmt::format("the pattern does not compile at offset {}: {}", at, pcre2_text(code)));
    // Where the machine has no JIT, matching runs in the interpreter instead.
    (void)pcre2_jit_compile(out.m_code.get(), PCRE2_JIT_COMPLETE);
    return out;
}

Status Regex::find_all(std::string_view text, std::vector<std::pair<size_t, size_t>>& out) const {
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    if (!data)
        return Error("out of memory for a match");
    pcre2_match_context* context = thread_context();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    size_t search = 0;
    std::optional<size_t> last_end;
    while (search <= text.size()) {
        const int rc = pcre2_match(m_code.get(), subject, text.size(), search, PCRE2_NO_UTF_CHECK, data.get(), context);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0)
            return Error(fmt::format("the pattern failed on the text: {}", pcre2_text(rc)));
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const size_t start = ovector[0], end = ovector[1];
        if (start == end && last_end == end) {
            // An empty match where the last one ended: try again one character on.
            if (search >= text.size())
                break;
            search += char_length_at(text, search);
            continue;
        }
        out.emplace_back(start, end);
        last_end = end;
        search = end;
    }
    return ok();
}

} // namespace omba::tokenizer
