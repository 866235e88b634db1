#pragma once

// One call of the household backend's public function API, the same for both
// programs: a query, mutation or action posted as JSON to "{url}/api/{kind}"
// and answered with a status envelope; and the upload of a file to a one-time
// address the backend handed out. The device token travels only inside the
// call's arguments: it is scrubbed from every failure text, and it goes out
// only over https, or over plain http to this machine in a development run.
// No redirect is followed and answer bodies are capped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"

namespace omba::household {

/// The two ways a backend call fails, as the kind of its `Error`.
enum class CallError : int {
    /// Anything else; the error's message is its text.
    Failed = 0,
    /// The backend says the device credential is invalid or revoked.
    Revoked = 1,
};

/// What the backend's message holds for a revoked seat, and a `Revoked` failure's text.
inline constexpr std::string_view kRevokedText = "invalid or revoked device credential";
/// A blank address.
inline constexpr std::string_view kNoUrl = "no Convex URL on the seat";
/// An address the device token may not go to.
inline constexpr std::string_view kMustBeHttps = "the seat's Convex URL must be https";
/// What takes the device token's place in a failure text.
inline constexpr std::string_view kTokenMark = "<device-token>";

inline bool is_revoked(const Error& error) {
    return error.is(CallError::Revoked);
}

/// `Revoked` when `message` holds the revoked-credential text anywhere (exact
/// case), else `Failed` with the message whole.
Error classify(std::string_view message);

struct CallOptions {
    /// Plain http to this machine ("127.0.0.1" or "localhost") is allowed:
    /// a development run only.
    bool allow_loopback_http = false;
    /// The whole exchange, connecting included.
    int64_t timeout_ms = 15000;
    /// An answer body larger than this is not read.
    size_t max_body_bytes = 10u << 20;
};

/// How much of the backend's words a failure keeps. The programs differ:
/// the Duvire keeps 300 characters of an error status's body and the
/// backend's own message whole; the Davidudu keeps the first 300 characters
/// of the whole classified text.
struct FailureTexts {
    /// Characters of an error status's body in "HTTP {status}: {body}"; the
    /// revoked-credential text is looked for in what is kept.
    size_t error_body_chars = 300;
    /// A classified `Failed` text is cut to this many characters; 0 keeps it whole.
    size_t failure_chars = 0;
};

/// `url` without white space around it and without trailing "/".
std::string_view stripped_url(std::string_view url);

/// Whether the device token may go to `url`: it starts with "https://", or
/// with "http://" to exactly "127.0.0.1" or "localhost" when
/// `allow_loopback_http`; and the host libcurl reads from it is that host,
/// with no user information before it.
bool url_allowed(std::string_view url, bool allow_loopback_http);

/// Posts {"args", "format": "json", "path"} (compact, keys sorted) to
/// "{url}/api/{kind}" with "Content-Type: application/json" and gives the
/// envelope's "value" (null when absent), or the failure: `kNoUrl` for a
/// blank address and `kMustBeHttps` for a refused one (nothing is sent);
/// "not a Convex call kind: {}" for a kind other than "query", "mutation" or
/// "action"; the HTTP client's own text when no answer came; the answer's
/// reading otherwise (`read_answer`). Every text of the arguments'
/// "deviceToken" is replaced by `kTokenMark` in the failure.
Result<json::Value> call(std::string_view url, std::string_view kind, std::string_view path, const json::Value& args,
                         const CallOptions& options = {}, const FailureTexts& texts = {});

/// The reading of one answer: a status outside 2xx fails with the classified
/// "HTTP {status}: {body}" (an unread body counts as empty), so a redirect,
/// which is never followed, fails like an error status; a 2xx body is the
/// envelope, whose "value" a "success" gives, and whose
/// "errorMessage" (or "unknown Convex error") is classified otherwise.
/// `device_token` is scrubbed from every failure text before any cut.
Result<json::Value> read_answer(uint16_t status, std::string_view body, const std::optional<std::string>& body_error,
                                std::string_view device_token = {}, const FailureTexts& texts = {});

/// Posts `bytes` unchanged to a one-time upload address with `content_type`
/// and gives the stored file's "storageId". Fails with the HTTP client's text
/// (an error status included), "bad upload response: {}" for a body that is
/// not JSON, or "upload response carried no storageId". The address follows
/// the rule of `url_allowed`.
Result<std::string> upload_file(std::string_view url, std::string_view content_type, const std::vector<uint8_t>& bytes,
                                const CallOptions& options = {});

} // namespace omba::household
