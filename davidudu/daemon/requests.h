#pragma once

// One decoded request in, one reply out. Called on a connection's thread with
// the state lock held and the wall clock read; it never fails: a refusal is an
// "error" reply with a snake_case code and a sentence for the person.

#include <cstdint>
#include <string>
#include <string_view>

#include "davidudu/daemon/state.h"
#include "wire/messages.h"

namespace omba::davidudu::daemon {

wire::DaviduduToApp handle_request(DaviduduState& state, wire::AppToDavidudu request, int64_t now_ms);

wire::DaviduduToApp error_reply(std::string_view code, std::string_view message);
wire::DaviduduToApp error_reply_owned(std::string_view code, std::string message);

} // namespace omba::davidudu::daemon
