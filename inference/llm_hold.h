#pragma once

// The hold of the language model's last answer: the same answer again for
// the same screen, and a quiet answer for a changed screen on the same page
// after a quiet answer, each for a short time after the request answered.

#include <cstdint>
#include <optional>

#include "base/thread/thread.h"
#include "engine/judge.h"

namespace omba::inference {

class LlmHold {
public:
    /// The judge chain holds answers for 20 000 ms.
    explicit LlmHold(uint64_t hold_ms = 20000) : m_hold_ms(hold_ms) {}

    struct Replayed {
        engine::Judgment judgment;
        bool quiet_hold = false; ///< the quiet answer for a just-cleared surface
    };
    /// A held answer for the request, or none (also when the lock is poisoned).
    std::optional<Replayed> replay(const engine::JudgeRequest& request);
    /// Remembers the model's answer; never for failures or replays.
    void record(const engine::JudgeRequest& request, const engine::Judgment& judgment);

private:
    struct Answer {
        uint64_t surface = 0;
        int64_t at_ms = 0;
        engine::Judgment judgment;
    };
    struct Quiet {
        uint64_t coarse = 0;
        int64_t at_ms = 0;
    };
    struct State {
        std::optional<Answer> last;
        std::optional<Quiet> quiet; // only while the last answer was quiet
    };

    bool within(int64_t then, int64_t now) const;

    uint64_t m_hold_ms;                // fixed
    thread::Poisonable<State> m_state; // last answer and quiet mark together
};

namespace hold {

/// SipHash-1-3 (zero keys) of the application, the title and the address.
uint64_t coarse_fingerprint(const engine::JudgeRequest& request);
/// The same with the on-screen text as well.
uint64_t surface_fingerprint(const engine::JudgeRequest& request);
/// SipHash-1-3 with both keys 0 of any bytes.
uint64_t siphash13(std::string_view bytes);

} // namespace hold
} // namespace omba::inference
