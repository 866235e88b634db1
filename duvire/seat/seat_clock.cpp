#include "duvire/seat/seat_clock.h"

#include <chrono>
#include <thread>

#include "base/time/clock.h"

namespace omba::seat {

int64_t SystemSeatClock::now_ms() {
    return omba::now_ms();
}

int64_t SystemSeatClock::monotonic_ms() {
    return SteadyClock::instance().now_ms();
}

bool SystemSeatClock::sleep_ms(int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

int64_t ManualSeatClock::now_ms() {
    std::lock_guard lock(m_mutex);
    return m_now;
}

int64_t ManualSeatClock::monotonic_ms() {
    return now_ms();
}

bool ManualSeatClock::sleep_ms(int64_t ms) {
    std::unique_lock lock(m_mutex);
    const int64_t wake = m_now + ms;
    ++m_sleeps;
    m_waits.push_back(ms);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_closed || m_now >= wake; });
    return !m_closed;
}

void ManualSeatClock::advance(int64_t ms) {
    std::lock_guard lock(m_mutex);
    m_now += ms;
    m_changed.notify_all();
}

void ManualSeatClock::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

bool ManualSeatClock::wait_for_sleeps(uint64_t count) {
    std::unique_lock lock(m_mutex);
    // A bound for a stuck thread only, far above any busy machine's delay.
    return m_changed.wait_for(lock, std::chrono::seconds(120), [&] { return m_sleeps >= count; });
}

uint64_t ManualSeatClock::sleeps() {
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

std::vector<int64_t> ManualSeatClock::waits() {
    std::lock_guard lock(m_mutex);
    return m_waits;
}

} // namespace omba::seat
