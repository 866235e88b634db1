#pragma once

// The answer to one command call. The shell keeps the waiting side
// (`PendingReply`); whoever runs the command holds the `Reply`, which answers
// exactly once: the first answer counts, later ones are ignored. A `Reply`
// that is destroyed unanswered answers with an error, so no call is ever left
// waiting.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/json/value.h"

namespace omba::shell {

/// How a call ended: its value, or the error text the page's call fails with.
struct ReplyOutcome {
    bool ok = false;
    json::Value value; ///< the success value when ok
    std::string error; ///< the error text otherwise
};

/// The text a call gets when its reply was dropped without an answer.
inline constexpr std::string_view kUnanswered = "the command ended without an answer";

namespace detail {
struct ReplySlot {
    std::atomic<bool> answered{false}; // set once the outcome is stored
    std::mutex mutex;
    std::condition_variable done;
    std::optional<ReplyOutcome> outcome; // guarded by mutex; set once
};
} // namespace detail

class Reply {
public:
    Reply(Reply&& other) noexcept = default;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    /// Answers kUnanswered when nothing answered before.
    ~Reply();

    /// Answers with a value; false when the call was answered already.
    bool resolve(json::Value value);
    /// Answers with an error text; false when the call was answered already.
    bool reject(std::string error);
    bool answered() const;

private:
    friend class PendingReply;
    explicit Reply(std::shared_ptr<detail::ReplySlot> slot) : m_slot(std::move(slot)) {}
    bool answer(ReplyOutcome outcome);

    std::shared_ptr<detail::ReplySlot> m_slot; // none after a move
};

/// The shell's side of a call: makes the reply and waits for its answer.
class PendingReply {
public:
    PendingReply();
    /// The one reply of this call; call once.
    Reply reply();
    /// Waits until the call is answered and takes the outcome.
    ReplyOutcome wait();
    /// The outcome when the call is answered already.
    std::optional<ReplyOutcome> try_take();

private:
    std::shared_ptr<detail::ReplySlot> m_slot;
};

} // namespace omba::shell
