#pragma once

// The hold of the language model's last answer: the same answer again for
// the same screen, and a quiet answer for a changed screen on the same page
// after a quiet answer, each for a short time after the request answered.
// Both are recognised by fingerprints; without a fingerprint there is no
// hold: a screen that cannot be told apart from another is never answered
// from memory.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread/thread.h"
#include "engine/judge.h"

namespace omba::inference {

/// The fingerprint of some bytes, or none when it cannot be computed.
using Fingerprinter = std::function<std::optional<uint64_t>(std::string_view bytes)>;

struct HoldOptions {
    /// SipHash-1-3 under the zero key by default.
    Fingerprinter fingerprint;
    /// Told once, the first time a fingerprint cannot be computed; standard
    /// error by default.
    std::function<void(std::string_view line)> log;
};

class LlmHold {
public:
    /// The judge chain holds answers for 20 000 ms.
    explicit LlmHold(uint64_t hold_ms = 20000, HoldOptions options = {});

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

    struct Prints {
        uint64_t surface = 0;
        uint64_t coarse = 0;
    };

    bool within(int64_t then, int64_t now) const;
    std::optional<Prints> prints(const engine::JudgeRequest& request);

    uint64_t m_hold_ms;                // fixed
    HoldOptions m_options;             // fixed; both members set
    std::atomic<bool> m_told{false};   // the missing fingerprint was logged
    thread::Poisonable<State> m_state; // last answer and quiet mark together
};

namespace hold {

/// The bytes fingerprinted for the application, the title and the address.
std::string coarse_bytes(const engine::JudgeRequest& request);
/// The same with the on-screen text as well.
std::string surface_bytes(const engine::JudgeRequest& request);
/// SipHash-1-3 (zero keys) of `coarse_bytes`; none when it cannot be computed.
std::optional<uint64_t> coarse_fingerprint(const engine::JudgeRequest& request);
/// SipHash-1-3 (zero keys) of `surface_bytes`; none when it cannot be computed.
std::optional<uint64_t> surface_fingerprint(const engine::JudgeRequest& request);

} // namespace hold
} // namespace omba::inference
