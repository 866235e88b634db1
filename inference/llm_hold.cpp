#include "inference/llm_hold.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <initializer_list>
#include <string>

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

uint64_t fingerprint(std::initializer_list<const std::optional<std::string>*> parts) {
    std::string bytes;
    for (const std::optional<std::string>* part : parts)
        append_part(bytes, *part);
    return siphash13(bytes);
}

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

} // namespace

uint64_t siphash13(std::string_view bytes) {
    // The fetched algorithm is shared; a context is made per call.
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!context)
        return 0;
    static const std::array<unsigned char, 16> key{};
    unsigned int size = 8, c_rounds = 1, d_rounds = 3;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    unsigned char out[8] = {0};
    size_t written = 0;
    if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        EVP_MAC_final(context.get(), out, &written, sizeof out) != 1 || written != 8)
        return 0;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | out[i];
    return value;
}

uint64_t coarse_fingerprint(const engine::JudgeRequest& request) {
    const engine::JudgeContext& c = request.context;
    return fingerprint({&c.app, &c.title, &c.url});
}

uint64_t surface_fingerprint(const engine::JudgeRequest& request) {
    const engine::JudgeContext& c = request.context;
    return fingerprint({&c.app, &c.title, &c.url, &c.a11y_summary});
}

} // namespace hold

bool LlmHold::within(int64_t then, int64_t now) const {
    if (now < then)
        return false; // a clock set back gets no replay
    return static_cast<uint64_t>(now - then) < m_hold_ms;
}

std::optional<LlmHold::Replayed> LlmHold::replay(const engine::JudgeRequest& request) {
    const uint64_t surface = hold::surface_fingerprint(request);
    const uint64_t coarse = hold::coarse_fingerprint(request);
    const int64_t now = request.context.now;
    auto state = m_state.lock();
    if (state.poisoned())
        return std::nullopt;
    if (state->last && state->last->surface == surface && within(state->last->at_ms, now))
        return Replayed{state->last->judgment, false};
    if (state->quiet && state->quiet->coarse == coarse && within(state->quiet->at_ms, now))
        return Replayed{engine::Judgment{}, true};
    return std::nullopt;
}

void LlmHold::record(const engine::JudgeRequest& request, const engine::Judgment& judgment) {
    const uint64_t surface = hold::surface_fingerprint(request);
    const uint64_t coarse = hold::coarse_fingerprint(request);
    const int64_t now = request.context.now;
    auto state = m_state.lock();
    if (state.poisoned())
        return;
    state->last = Answer{surface, now, judgment};
    if (judgment.action == engine::JudgeAction::None)
        state->quiet = Quiet{coarse, now};
    else
        state->quiet.reset();
}

} // namespace omba::inference
