#include "inference/llm_hold.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "base/crypto/siphash.h"

namespace omba::inference {

namespace hold {

namespace {

// Each part: an 8-byte little-endian presence tag, then the text and 0xFF.
// An absent and an empty text thus differ, and text cannot slide from one
// part into the next.
void append_part(std::string& out, const std::optional<std::string>& part) {
    const uint64_t tag = part ? 1 : 0;
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (part) {
        out += *part;
        out += static_cast<char>(0xFF);
    }
}

std::string joined(std::initializer_list<const std::optional<std::string>*> parts) {
    std::string bytes;
    for (const std::optional<std::string>* part : parts)
        append_part(bytes, *part);
    return bytes;
}

} // namespace

std::string coarse_bytes(const engine::JudgeRequest& request) {
    const engine::JudgeContext& c = request.context;
    return joined({&c.app, &c.title, &c.url});
}

std::string surface_bytes(const engine::JudgeRequest& request) {
    const engine::JudgeContext& c = request.context;
    return joined({&c.app, &c.title, &c.url, &c.a11y_summary});
}

std::optional<uint64_t> coarse_fingerprint(const engine::JudgeRequest& request) {
    return crypto::siphash13(coarse_bytes(request));
}

std::optional<uint64_t> surface_fingerprint(const engine::JudgeRequest& request) {
    return crypto::siphash13(surface_bytes(request));
}

} // namespace hold

LlmHold::LlmHold(uint64_t hold_ms, HoldOptions options) : m_hold_ms(hold_ms), m_options(std::move(options)) {
    if (!m_options.fingerprint)
        m_options.fingerprint = [](std::string_view bytes) { return crypto::siphash13(bytes); };
    if (!m_options.log)
        m_options.log = [](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        };
}

bool LlmHold::within(int64_t then, int64_t now) const {
    if (now < then)
        return false; // a clock set back gets no replay
    return static_cast<uint64_t>(now - then) < m_hold_ms;
}

std::optional<LlmHold::Prints> LlmHold::prints(const engine::JudgeRequest& request) {
    const std::optional<uint64_t> surface = m_options.fingerprint(hold::surface_bytes(request));
    const std::optional<uint64_t> coarse = m_options.fingerprint(hold::coarse_bytes(request));
    if (surface && coarse)
        return Prints{*surface, *coarse};
    // Without fingerprints every screen would look alike and get the held
    // answer; the hold stands aside instead and every request is judged.
    if (!m_told.exchange(true))
        m_options.log("hold: no screen fingerprint (SipHash unavailable in the crypto library); "
                      "answers are not held, every screen is judged");
    return std::nullopt;
}

std::optional<LlmHold::Replayed> LlmHold::replay(const engine::JudgeRequest& request) {
    const std::optional<Prints> print = prints(request);
    if (!print)
        return std::nullopt;
    const int64_t now = request.context.now;
    auto state = m_state.lock();
    if (state.poisoned())
        return std::nullopt;
    if (state->last && state->last->surface == print->surface && within(state->last->at_ms, now))
        return Replayed{state->last->judgment, false};
    if (state->quiet && state->quiet->coarse == print->coarse && within(state->quiet->at_ms, now))
        return Replayed{engine::Judgment{}, true};
    return std::nullopt;
}

void LlmHold::record(const engine::JudgeRequest& request, const engine::Judgment& judgment) {
    const std::optional<Prints> print = prints(request);
    if (!print)
        return;
    const int64_t now = request.context.now;
    auto state = m_state.lock();
    if (state.poisoned())
        return;
    state->last = Answer{print->surface, now, judgment};
    if (judgment.action == engine::JudgeAction::None)
        state->quiet = Quiet{print->coarse, now};
    else
        state->quiet.reset();
}

} // namespace omba::inference
