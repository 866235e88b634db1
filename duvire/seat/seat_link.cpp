#include "duvire/seat/seat_link.h"

#include <utility>

namespace omba::seat {

SeatStatus SeatLink::status() {
    auto status = m_status.lock();
    return status.poisoned() ? SeatStatus{} : *status;
}

template <class Edit> void SeatLink::record(Edit&& edit) {
    auto status = m_status.lock();
    if (!status.poisoned())
        edit(*status);
}

void SeatLink::record_failure(std::string text) {
    record([&](SeatStatus& s) { s.last_error = std::move(text); });
}

void SeatLink::record_revocation(int64_t now_ms) {
    record([&](SeatStatus& s) {
        s.revoked_at_ms = now_ms;
        s.last_error = std::string(kRevokedNotice);
    });
}

void SeatLink::record_sync(int64_t now_ms) {
    record([&](SeatStatus& s) {
        s.last_sync_ms = now_ms;
        s.last_error.reset();
    });
}

void SeatLink::poison_for_test() {
    struct Failed {};
    try {
        auto held = m_status.lock();
        throw Failed{};
    } catch (const Failed&) {
    }
}

} // namespace omba::seat
