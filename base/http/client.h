#pragma once

// The HTTP client over libcurl. Every request has an overall
// and a connect time-out, follows no redirect, ignores proxy settings from
// the environment, speaks only http and https, and takes at most a fixed
// number of answer bytes. A request that carries a credential goes out only
// over https, or over plain http to this machine itself, and never to an
// address with a user name or password in it. Addresses are read once, by
// libcurl's own parser, and the transfer uses that reading: the host checked
// is the host connected to.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace omba::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// The hosts that are this machine itself, as libcurl reads them from an
/// address: a credential may go to them over plain http.
inline constexpr std::string_view kLoopbackHosts[] = {"127.0.0.1", "localhost", "[::1]"};

struct Limits {
    int64_t timeout_ms = 8000;         ///< the whole exchange, connecting to the last body byte
    int64_t connect_timeout_ms = 8000; ///< connecting alone
    size_t max_body_bytes = 8u << 20;  ///< a longer answer body is not read
    /// A longer answer body is cut to its first `max_body_bytes` and the
    /// answer stands, instead of being incomplete with `body_error` set.
    bool cut_long_body = false;
};

struct Request {
    std::string method = "POST"; ///< "POST" or "GET"
    std::string url;
    Headers headers; ///< names as they are sent
    std::string body;
    /// The headers or the body carry a key or token: refused unless the
    /// address has no user information and is https, or plain http to one of
    /// `plain_http_hosts`.
    bool carries_credential = false;
    /// Where a credential may go over plain http (compared without case);
    /// empty: https only.
    std::span<const std::string_view> plain_http_hosts = kLoopbackHosts;
    /// Only https is spoken: a plain http address fails with the client's text.
    bool https_only = false;
    /// A PEM file of the certificate authorities to trust instead of the
    /// system's; empty: the system's.
    std::string ca_file;
    /// An answer with an error status (400 and above) fails with the client's
    /// text, its body unread.
    bool error_status_fails = false;
    /// Asks for a compressed answer ("Accept-Encoding") and unpacks it.
    bool accept_compressed = true;
    /// Keeps the answer's headers; without them the answer's `headers` stay empty.
    bool keep_headers = true;
};

template <class Body> struct BasicResponse {
    uint16_t status = 0;
    Headers headers; ///< of the final answer, names in lower case
    Body body;
    /// Set when the status arrived but the body could not be read whole
    /// (too long, cut off, timed out); `body` is then incomplete.
    std::optional<std::string> body_error;

    /// The first header of that name (compared in lower case).
    std::optional<std::string_view> header(std::string_view name) const;
};

using Response = BasicResponse<std::string>;
/// An answer whose body is raw bytes.
using ByteResponse = BasicResponse<std::vector<uint8_t>>;

extern template struct BasicResponse<std::string>;
extern template struct BasicResponse<std::vector<uint8_t>>;

/// An address as libcurl reads it.
struct Address {
    std::string scheme; ///< lower case
    std::string host;   ///< an IPv6 address in brackets, without its zone
    bool user_info = false;
    bool zone = false; ///< an IPv6 zone ("%25eth0") follows the address
};

/// `url` read by libcurl's parser; an address it cannot read fails with
/// "the address cannot be read: {why}".
[[nodiscard]] Result<Address> read_address(std::string_view url);

/// Whether a credential may go to `url`: no user information, and https or
/// plain http to exactly one of `plain_http_hosts` (no zone); otherwise the
/// refusal's text.
[[nodiscard]] Status credential_allowed(std::string_view url,
                                        std::span<const std::string_view> plain_http_hosts = kLoopbackHosts);

/// One client per judge; safe to use from several threads at once.
class Client {
public:
    explicit Client(Limits limits = {});

    /// The answer, whatever its status; an error only when no answer came
    /// (the address refused, name resolution, connection, TLS, time-out).
    /// The error text is the client's description of the failure.
    [[nodiscard]] Result<Response> send(const Request& request) const;
    /// The same, the body kept as bytes.
    [[nodiscard]] Result<ByteResponse> send_bytes(const Request& request) const;

    const Limits& limits() const { return m_limits; }

private:
    template <class Body> Result<BasicResponse<Body>> perform(const Request& request) const;

    Limits m_limits; // fixed for the client's life
};

} // namespace omba::http
