#include "app/shell/reply.h"

#include <thread>

namespace omba::shell {

namespace {
constexpr int kSpins = 2000;
}

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (m_slot)
            answer(ReplyOutcome{false, {}, std::string(kUnanswered)});
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

Reply::~Reply() {
    if (m_slot)
        answer(ReplyOutcome{false, {}, std::string(kUnanswered)});
}

bool Reply::resolve(json::Value value) {
    return answer(ReplyOutcome{true, std::move(value), {}});
}

bool Reply::reject(std::string error) {
    return answer(ReplyOutcome{false, {}, std::move(error)});
}

bool Reply::answered() const {
    if (!m_slot)
        return true;
    std::lock_guard lock(m_slot->mutex);
    return m_slot->outcome.has_value();
}

bool Reply::answer(ReplyOutcome outcome) {
    if (!m_slot)
        return false;
    {
        std::lock_guard lock(m_slot->mutex);
        if (m_slot->outcome)
            return false;
        m_slot->outcome = std::move(outcome);
        m_slot->answered.store(true, std::memory_order_release);
    }
    m_slot->done.notify_all();
    return true;
}

PendingReply::PendingReply() : m_slot(std::make_shared<detail::ReplySlot>()) {}

Reply PendingReply::reply() {
    return Reply(m_slot);
}

ReplyOutcome PendingReply::wait() {
    // Most calls are answered within microseconds; a short spin spares them
    // the wake-up of a parked thread, which costs more than the call itself.
    for (int i = 0; i < kSpins && !m_slot->answered.load(std::memory_order_acquire); ++i)
        std::this_thread::yield();
    std::unique_lock lock(m_slot->mutex);
    m_slot->done.wait(lock, [&] { return m_slot->outcome.has_value(); });
    return *m_slot->outcome;
}

std::optional<ReplyOutcome> PendingReply::try_take() {
    std::lock_guard lock(m_slot->mutex);
    return m_slot->outcome;
}

} // namespace omba::shell
