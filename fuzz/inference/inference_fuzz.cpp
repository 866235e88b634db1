// Cloud judging's readers of outside input: provider replies in both
// dialects with their usage, the model's verdict text and tool calls, the
// decision service's answers, the household relay's answer, and sensed
// screen text. Beyond "no crash" it checks what must hold for any input:
// - the screen-text split keeps within its budget (one "…" over at most) and
//   never keeps a line of fewer than two characters;
// - a route settles only on none, nudge, cover or lock;
// - every probability read from an answer lies within [0, 1].
//
// Input: the first byte chooses the reader, the rest is its text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/json.h"
#include "base/text/chars.h"
#include "inference/byok_reply.h"
#include "inference/decide_answers.h"
#include "inference/decider_client.h"
#include "inference/screen_text.h"
#include "inference/verdict.h"

namespace {

using namespace omba;
using namespace omba::inference;

void check(bool condition) {
    if (!condition)
        std::abort();
}

void replies(std::string_view text) {
    Result<json::Value> document = json::parse(text);
    if (!document.ok())
        return;
    for (bool openai : {true, false}) {
        (void)byok::usage_from(openai, *document);
        Result<Reply> reply = openai ? byok::openai_extract(*document) : byok::anthropic_extract(*document);
        if (reply.ok()) {
            (void)parse::judgment_from_tool_calls(reply->text, reply->tool_calls);
            (void)parse::parse_judgment(reply->text);
        }
    }
}

void answers(std::string_view text) {
    Result<json::Value> document = json::parse(text);
    if (!document.ok())
        return;
    Result<Answers> read = decide::parse_response(*document);
    if (!read.ok())
        return;
    if (read->action)
        for (const auto& [key, p] : read->action->probabilities)
            check(p >= 0.0 && p <= 1.0);
    if (read->breach)
        check(*read->breach >= 0.0 && *read->breach <= 1.0);
    const decide::Route route = decide::route(read->action, 0.7, 0.75);
    if (!route.escalated)
        check(route.action != engine::JudgeAction::Message);
    (void)decide::reading(*read, std::nullopt);
    (void)decide::probe_passed(*read);
    (void)json::write_compact(json::to_value(*read));
}

void screen_text(std::string_view text) {
    const size_t budget = text.empty() ? 0 : static_cast<unsigned char>(text[0]) * 4;
    const ScreenText split = screen::split_screen_text(text, budget);
    size_t used = 0;
    for (const auto* list : {&split.visible, &split.offscreen})
        for (const std::string& line : *list) {
            const size_t chars = text::count_chars(line);
            check(chars >= 2);
            used += chars;
        }
    check(used <= budget + 1);
    (void)screen::screen_text_for_prompt(text);
    (void)screen::parse_stats_line(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        replies(text);
        break;
    case 1:
        (void)parse::parse_judgment(text);
        break;
    case 2:
        answers(text);
        break;
    case 3:
        (void)decide_http::relay_answer(text);
        break;
    default:
        screen_text(text);
        break;
    }
    return 0;
}
