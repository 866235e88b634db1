#include "duvire/config/seat_config.h"

#include "base/text/white_space.h"

namespace omba::config {

bool SeatConfig::paired() const { return !text::is_blank(seat_id) && !text::is_blank(device_token); }

} // namespace omba::config
