#pragma once

// Model downloads: the one use of the HTTP client that follows redirects. A
// GET goes only to https addresses, hop after hop (a redirect to any other
// address is not followed and is reported as such), under one time-out for
// all hops; the final answer's head and body are handed to a sink as they
// arrive, so files of gigabytes never sit in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/http/client.h"
#include "base/result.h"

namespace omba::http {

/// Carried as `Error::kind` by `download`.
enum class DownloadError {
    Transport = 1,    ///< no answer: refused, name resolution, TLS, time-out, too many hops
    InsecureRedirect, ///< a hop led to an address that is not https; it was not followed
};

struct DownloadRequest {
    std::string url; ///< must be https
    Headers headers; ///< sent on every hop, names as they are sent
    /// A PEM file of the certificate authorities to trust instead of the
    /// system's; empty: the system's.
    std::string ca_file;
    int64_t timeout_ms = 120'000;        ///< all hops together, connecting to the last body byte
    int64_t connect_timeout_ms = 30'000; ///< connecting, per hop
    int max_redirects = 10;
};

/// The head of the final answer.
struct DownloadHead {
    uint16_t status = 0;
    Headers headers;       ///< names in lower case
    std::string final_url; ///< the address that gave this answer

    std::optional<std::string_view> header(std::string_view name) const;
};

/// Receives the final answer; redirect answers never reach it.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    /// Once, before any body byte; false ends the transfer there.
    virtual bool head(const DownloadHead& head) = 0;
    /// Each piece of the body, in order, at most 128 KiB; false ends the transfer.
    virtual bool body(std::span<const uint8_t> bytes) = 0;
};

struct DownloadEnd {
    DownloadHead head;
    /// Set when the body did not arrive whole (cut off, timed out, a read
    /// error); not set when the sink ended the transfer.
    std::optional<std::string> body_error;
    bool stopped_by_sink = false;
};

/// GETs `request.url`. An error only when no final answer came: kind
/// `Transport` with the client's description, or `InsecureRedirect` with
/// "redirected to an address that is not https: {address}".
[[nodiscard]] Result<DownloadEnd> download(const DownloadRequest& request, DownloadSink& sink);

} // namespace omba::http
