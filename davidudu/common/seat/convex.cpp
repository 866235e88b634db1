#include "davidudu/common/seat/convex.h"

#include <limits>

#include "base/text/chars.h"

namespace omba::davidudu::seat {

namespace {

/// The whole body is searched for the revoked-credential text; the whole
/// classified text is then cut.
constexpr household::FailureTexts kTexts{std::numeric_limits<size_t>::max(), kSeatMessageChars};

} // namespace

Error classify(std::string_view message) {
    Error error = household::classify(message);
    if (!is_revoked(error))
        error.message = std::string(text::first_chars(error.message, kSeatMessageChars));
    return error;
}

bool convex_url_allowed(std::string_view convex_url, bool allow_loopback_http) {
    return household::url_allowed(convex_url, allow_loopback_http);
}

Result<json::Value> convex_call(std::string_view convex_url, std::string_view kind, std::string_view path,
                                const json::Value& args, const ConvexOptions& options) {
    while (convex_url.ends_with('/'))
        convex_url.remove_suffix(1);
    if (!convex_url_allowed(convex_url, options.allow_loopback_http))
        return Error(std::string(household::kMustBeHttps), SeatError::Failed);
    if (kind != "query" && kind != "mutation")
        return Error("not a Convex call kind: " + std::string(kind), SeatError::Failed);
    return household::call(convex_url, kind, path, args, options, kTexts);
}

Result<json::Value> read_answer(uint16_t status, std::string_view body, const std::optional<std::string>& body_error,
                                std::string_view device_token) {
    return household::read_answer(status, body, body_error, device_token, kTexts);
}

Result<json::Value> HttpSeatTransport::call(std::string_view convex_url, std::string_view kind, std::string_view path,
                                            const json::Value& args) const {
    return convex_call(convex_url, kind, path, args, m_options);
}

} // namespace omba::davidudu::seat
