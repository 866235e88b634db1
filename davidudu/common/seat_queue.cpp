#include "davidudu/common/seat_queue.h"

#include <limits>

namespace omba::davidudu {

void SeatQueue::add(protect::TamperEvent event) {
    if (events.size() >= kSeatQueueBound) {
        events.erase(events.begin());
        if (dropped < std::numeric_limits<uint64_t>::max())
            ++dropped;
    }
    events.push_back(std::move(event));
}

} // namespace omba::davidudu
