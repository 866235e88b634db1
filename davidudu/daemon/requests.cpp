#include "davidudu/daemon/requests.h"

#include <type_traits>

namespace omba::davidudu::daemon {

wire::DaviduduToApp error_reply(std::string_view code, std::string_view message) {
    return wire::reply::Error{std::string(code), std::string(message)};
}

wire::DaviduduToApp error_reply_owned(std::string_view code, std::string message) {
    return wire::reply::Error{std::string(code), std::move(message)};
}

wire::DaviduduToApp handle_request(DaviduduState& state, wire::AppToDavidudu request, int64_t now_ms) {
    (void)now_ms;
    return std::visit(
        [&](auto& asked) -> wire::DaviduduToApp {
            using Asked = std::decay_t<decltype(asked)>;
            if constexpr (std::is_same_v<Asked, wire::request::Status>) {
                return wire::reply::Status{state.protector_status(),
                                           {state.recent_tamper.begin(), state.recent_tamper.end()}};
            } else {
                return error_reply("unknown", "this request is not served by this build yet");
            }
        },
        request);
}

} // namespace omba::davidudu::daemon
