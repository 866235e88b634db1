#pragma once

// One call of the household backend's public function API: a query or a
// mutation posted as JSON to "{url}/api/{kind}", answered with a status
// envelope. The device token travels only inside the call's arguments and
// never appears in a failure text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"

namespace omba::davidudu::seat {

/// The failures of a backend call, as the kind of its `Error`.
enum class SeatError : int {
    /// Any other failure; the error's message is its text.
    Other = 0,
    /// The backend says the device credential is invalid or revoked.
    Revoked = 1,
};

/// The text of a `Revoked` failure, and what the backend's message holds for one.
inline constexpr std::string_view kRevokedText = "invalid or revoked device credential";

/// How many characters of a backend message an `Other` failure keeps.
inline constexpr size_t kSeatMessageChars = 300;

/// Whether `error` is the backend's word that the credential is gone.
inline bool is_revoked(const Error& error) {
    return error.is(SeatError::Revoked);
}

/// `Revoked` when the message holds the revoked-credential text, else `Other`
/// with at most its first 300 characters.
Error classify(std::string_view message);

struct ConvexOptions {
    /// Plain http to this machine is allowed (a development run only).
    bool allow_loopback_http = false;
    /// The whole exchange, connecting included.
    int64_t timeout_ms = 15000;
    /// An answer body larger than this is not read.
    size_t max_body_bytes = 10u << 20;
};

/// Whether the device token may go to the address: it starts with
/// "https://", or with "http://" for the loopback host ("127.0.0.1" or
/// "localhost") when `allow_loopback_http` (a development run); and the host
/// libcurl reads from it is that host, with no user information before it.
bool convex_url_allowed(std::string_view convex_url, bool allow_loopback_http);

/// Posts {"path", "args", "format": "json"} to "{url}/api/{kind}" (trailing
/// "/" removed from the URL) and gives the envelope's "value", or the
/// failure. The URL must be https, or plain http to the loopback host when
/// the options allow it. No redirect is followed; a 3xx answer fails like any
/// status outside 2xx. Every text of the arguments' "deviceToken" is replaced
/// by "<device-token>" in the failure.
Result<json::Value> convex_call(std::string_view convex_url, std::string_view kind, std::string_view path,
                                const json::Value& args, const ConvexOptions& options = {});

/// The reading of one answer: a status outside 2xx fails with the classified
/// "HTTP {status}: {body}" (an unread body counts as empty); a 2xx body is the
/// envelope, whose "value" a "success" gives, and whose "errorMessage" (or
/// "unknown Convex error") is classified otherwise. `device_token` is
/// scrubbed from every failure text.
Result<json::Value> read_answer(uint16_t status, std::string_view body, const std::optional<std::string>& body_error,
                                std::string_view device_token = {});

/// How the seat reaches its household: one backend function call.
class SeatTransport {
public:
    virtual ~SeatTransport() = default;
    virtual Result<json::Value> call(std::string_view convex_url, std::string_view kind, std::string_view path,
                                     const json::Value& args) const = 0;
};

/// The transport of a running daemon: `convex_call` with fixed options.
class HttpSeatTransport final : public SeatTransport {
public:
    explicit HttpSeatTransport(ConvexOptions options) : m_options(options) {}

    Result<json::Value> call(std::string_view convex_url, std::string_view kind, std::string_view path,
                             const json::Value& args) const override;

private:
    ConvexOptions m_options; // fixed for the transport's life
};

} // namespace omba::davidudu::seat
