#include "davidudu/common/seat/convex.h"

#include <span>
#include <utility>

#include "base/http/client.h"
#include "base/json/json.h"
#include "base/text/chars.h"
#include "base/text/utf8.h"

namespace omba::davidudu::seat {

namespace {

constexpr std::string_view kMustBeHttps = "the seat's Convex URL must be https";
constexpr std::string_view kTokenMark = "<device-token>";

/// A seat takes exactly these two names of this machine; "[::1]" is not one.
constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost"};

std::span<const std::string_view> plain_http_hosts(bool allow_loopback_http) {
    if (!allow_loopback_http)
        return {};
    return kLoopbackNames;
}

/// `text` with every occurrence of `secret` replaced by the mark.
std::string scrub(std::string text, std::string_view secret) {
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kTokenMark.size()))
        text.replace(at, secret.size(), kTokenMark);
    return text;
}

/// An `Other` failure with the token scrubbed out (classified texts are
/// scrubbed before they are cut, so no part of the token survives a cut).
Error other(std::string text, std::string_view token) {
    return Error(scrub(std::move(text), token), SeatError::Other);
}

Error classified(std::string text, std::string_view token) {
    return classify(scrub(std::move(text), token));
}

} // namespace

Error classify(std::string_view message) {
    if (message.find(kRevokedText) != std::string_view::npos)
        return Error(std::string(kRevokedText), SeatError::Revoked);
    return Error(std::string(text::first_chars(message, kSeatMessageChars)), SeatError::Other);
}

bool convex_url_allowed(std::string_view convex_url, bool allow_loopback_http) {
    // The address must read as https (or loopback http) both as written and
    // as libcurl reads it: the prefix keeps the seat's own rule, the shared
    // guard decides on the host actually connected to.
    const bool https = convex_url.starts_with("https://");
    if (!https && !(allow_loopback_http && convex_url.starts_with("http://")))
        return false;
    return http::credential_allowed(convex_url, plain_http_hosts(allow_loopback_http)).ok();
}

Result<json::Value> convex_call(std::string_view convex_url, std::string_view kind, std::string_view path,
                                const json::Value& args, const ConvexOptions& options) {
    while (convex_url.ends_with('/'))
        convex_url.remove_suffix(1);
    if (!convex_url_allowed(convex_url, options.allow_loopback_http))
        return Error(std::string(kMustBeHttps), SeatError::Other);
    if (kind != "query" && kind != "mutation")
        return Error("not a Convex call kind: " + std::string(kind), SeatError::Other);

    const json::Value* token_value = args.find("deviceToken");
    const std::string_view token =
        token_value != nullptr && token_value->is_string() ? std::string_view(token_value->as_string()) : "";

    json::Object body;
    body.set("path", json::Value(path));
    body.set("args", args);
    body.set("format", json::Value("json"));

    http::Request request;
    request.url = std::string(convex_url) + "/api/" + std::string(kind);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::write_compact(json::Value(std::move(body)));
    request.carries_credential = true;
    request.plain_http_hosts = plain_http_hosts(options.allow_loopback_http);
    const http::Client client(http::Limits{options.timeout_ms, options.timeout_ms, options.max_body_bytes});
    Result<http::Response> sent = client.send(request);
    if (!sent.ok())
        return other(std::move(sent).error().message, token);
    return read_answer(sent->status, sent->body, sent->body_error, token);
}

Result<json::Value> read_answer(uint16_t status, std::string_view body, const std::optional<std::string>& body_error,
                                std::string_view device_token) {
    if (status < 200 || status > 299) {
        const std::string text = body_error ? std::string() : text::to_valid_utf8(body);
        return classified("HTTP " + std::to_string(status) + ": " + text, device_token);
    }
    if (body_error)
        return other("bad response: " + *body_error, device_token);
    Result<json::Value> parsed = json::parse(body);
    if (!parsed.ok())
        return other("bad response: " + parsed.error().message, device_token);
    const json::Value& envelope = *parsed;
    const json::Value* answer_status = envelope.find("status");
    if (answer_status != nullptr && answer_status->is_string() && answer_status->as_string() == "success") {
        const json::Value* value = envelope.find("value");
        return value != nullptr ? *value : json::Value();
    }
    const json::Value* message = envelope.find("errorMessage");
    if (message != nullptr && message->is_string())
        return classified(message->as_string(), device_token);
    return classify("unknown Convex error");
}

Result<json::Value> HttpSeatTransport::call(std::string_view convex_url, std::string_view kind, std::string_view path,
                                            const json::Value& args) const {
    return convex_call(convex_url, kind, path, args, m_options);
}

} // namespace omba::davidudu::seat
