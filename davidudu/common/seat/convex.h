#pragma once

// The Davidudu's household calls: the shared household call with the
// Davidudu's own rules on top (only queries and mutations, an address checked
// as written, failure texts cut to 300 characters), and the transport its
// seat rounds go through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "base/result.h"
#include "household/call.h"

namespace omba::davidudu::seat {

/// The failures of a backend call, as the kind of its `Error`.
using SeatError = household::CallError;
using household::is_revoked;
using household::kRevokedText;

/// How many characters of a backend message a failure keeps.
inline constexpr size_t kSeatMessageChars = 300;

/// `Revoked` when the message holds the revoked-credential text, else
/// `Failed` with at most its first 300 characters.
Error classify(std::string_view message);

using ConvexOptions = household::CallOptions;

/// Whether the device token may go to the address (`household::url_allowed`).
bool convex_url_allowed(std::string_view convex_url, bool allow_loopback_http);

/// `household::call` for "query" and "mutation" only, the URL without its
/// trailing "/" and checked as it is (a blank one is refused as not https).
/// Failures keep the first 300 characters of their text.
Result<json::Value> convex_call(std::string_view convex_url, std::string_view kind, std::string_view path,
                                const json::Value& args, const ConvexOptions& options = {});

/// `household::read_answer` with the Davidudu's failure texts.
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
